// Writes a dictation journal the way a recording does and reports on stdout
// how many packets it has handed to the journal, until it is killed.
// Usage: journal_writer_child <folder>
#include <chrono>
#include <cstdio>
#include <thread>

#include "audio/journal.h"
#include "support/process_defaults.h"

int main(int argc, char** argv) {
  tv::test::install_process_defaults();
  if (argc != 2) return 2;
  auto journal = tv::create_journal(argv[1], {104, 1700000000000, "en"});
  if (!journal) {
    std::fprintf(stderr, "%s\n", journal.error().c_str());
    return 1;
  }
  tv::OpusPacket packet(40);
  for (unsigned n = 1;; ++n) {
    for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(n + i);
    tv::append_journal_packet(*journal, packet);
    std::printf("%u\n", n);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
