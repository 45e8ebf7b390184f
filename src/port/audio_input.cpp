/*
 * Names sample formats and holds the audio host shared by the whole process, which is made on
 * first use unless one was set before.
 */
#include "port/audio_input.h"

#include <mutex>

namespace tv::port {

namespace {
std::mutex g_mu;
std::shared_ptr<AudioHost> g_host;
}  // namespace

const char* sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  // Reached only by a value outside the enumerators listed.
  return "?";
}

std::shared_ptr<AudioHost> audio_host() {
  std::lock_guard lock(g_mu);
  // Made under the lock, so two first callers cannot each create a host. Setting a null host makes
  // the next call create a new one.
  if (!g_host) g_host = make_pulse_audio_host();
  return g_host;
}

void set_audio_host(std::shared_ptr<AudioHost> host) {
  std::lock_guard lock(g_mu);
  g_host = std::move(host);
}

}  // namespace tv::port
