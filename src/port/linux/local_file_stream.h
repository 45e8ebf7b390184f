// A GIO input stream over a local-file answer's pieces, so WebKit reads a
// recording of any length from the file as it plays instead of from one
// buffer holding all of it.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "port/local_file_access.h"

namespace tv::port {

// A new stream (the caller owns the reference) that reads `pieces` to their
// end; a read error of the file is the stream's read error.
GInputStream* local_file_input_stream(std::shared_ptr<LocalFilePieces> pieces);

}  // namespace tv::port
