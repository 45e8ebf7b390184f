/*
 * Wraps a shared LocalFilePieces in a GObject subclass of GInputStream, so that GIO's read and
 * close calls end in the pieces. The factory makes the object and gives it the pieces; close drops
 * that reference early, and finalize frees its holder.
 */
#include "port/linux/local_file_stream.h"

#include <new>

namespace tv::port {

namespace {

struct PiecesStream {
  GInputStream parent;
  // Held by pointer because GObject hands out raw memory and runs no C++ constructor or destructor
  // for it; finalize deletes it.
  std::shared_ptr<LocalFilePieces>* pieces;
};

struct PiecesStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(PiecesStream, pieces_stream, G_TYPE_INPUT_STREAM)

gssize pieces_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                          GError** error) {
  auto* self = reinterpret_cast<PiecesStream*>(stream);
  // Reading 0 bytes means the end of the stream to GIO, -1 with `error` set a failure.
  if (!self->pieces || !*self->pieces) return 0;
  auto n = (*self->pieces)->read(static_cast<char*>(buffer), count);
  if (!n) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, n.error().c_str());
    return -1;
  }
  return static_cast<gssize>(*n);
}

gboolean pieces_stream_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<PiecesStream*>(stream);
  if (self->pieces) self->pieces->reset();
  return TRUE;
}

void pieces_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<PiecesStream*>(object);
  delete self->pieces;
  self->pieces = nullptr;
  // The parent's finalize must run last, as it tears down the GInputStream part.
  G_OBJECT_CLASS(pieces_stream_parent_class)->finalize(object);
}

void pieces_stream_class_init(PiecesStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = pieces_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = pieces_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = pieces_stream_close;
}

void pieces_stream_init(PiecesStream* self) { self->pieces = nullptr; }

}  // namespace

GInputStream* local_file_input_stream(std::shared_ptr<LocalFilePieces> pieces) {
  auto* stream = static_cast<PiecesStream*>(g_object_new(pieces_stream_get_type(), nullptr));
  stream->pieces = new std::shared_ptr<LocalFilePieces>(std::move(pieces));
  return G_INPUT_STREAM(stream);
}

}  // namespace tv::port
