/*
 * Finds the speaker model on disk, brings it into a runnable state and keeps its plans by frame
 * count. find_voice_model picks the path; load_voice_model then reads the file, compares its
 * digest, parses it and builds a first plan, in that order, and returns the first failure. The
 * resulting VoiceModel holds the parsed network and builds further plans on demand, with a mutex
 * guarding the plan map. make_voice_model_loader packs path and digest into a callable so that the
 * load can happen later.
 */
#include "voice/speaker_model.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <vector>

#include "runtime/log.h"
#include "voice/fbank.h"
#include "voice/onnx_engine.h"

namespace tv::voice {

std::string_view expected_voice_model_digest() { return TALVORUNA_VOICE_MODEL_SHA256; }

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int k = 0; k < len; ++k) {
    // High half first, with leading zeros kept, so byte 0x0a gives "0a" and the text compares
    // directly with a digest in the usual notation.
    out += hex[digest[k] >> 4];
    out += hex[digest[k] & 15];
  }
  return out;
}

namespace {

// Reads a regular file of at most kMaxVoiceModelBytes.
Result<std::string> read_model_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err("read " + path.string());
  struct stat st {};
  std::string bytes;
  // The checks use the open descriptor, not the path, so they describe the very file that is read.
  // They also come before the buffer is sized, so an oversized file costs no memory.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uintmax_t>(st.st_size) <= kMaxVoiceModelBytes;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (ok && got < bytes.size()) {
      // A read may return fewer bytes than asked for, so the loop continues from `got`. An
      // interrupted call is repeated; end of file before the expected size means the file shrank
      // and counts as a failure.
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (!ok) return err("read " + path.string());
  return bytes;
}

}  // namespace

VoiceModel::VoiceModel(std::shared_ptr<const engine::Network> model) : model_(std::move(model)) {}
VoiceModel::~VoiceModel() = default;

std::size_t VoiceModel::cached_plan_count() const {
  std::lock_guard lock(mu_);
  return plans_.size();
}

Result<std::shared_ptr<engine::Plan>> VoiceModel::plan_for_frames(std::size_t frames) {
  {
    // The lock covers just the lookup here and the store below. A slow build therefore doesn't
    // hold up cached_plan_count() or a caller whose plan is already there.
    std::lock_guard lock(mu_);
    if (auto it = plans_.find(frames); it != plans_.end()) return it->second;
  }
  auto plan = engine::build_plan(
      model_, {1, static_cast<std::int64_t>(frames), static_cast<std::int64_t>(FBANK_BINS)});
  // A failed build leaves the map unchanged, so a later call with the same frame count tries
  // again.
  if (!plan) return err("build plan for " + std::to_string(frames) + " frames: " + plan.error());
  std::lock_guard lock(mu_);
  plans_[frames] = plan.value();
  return plan.value();
}

Result<std::unique_ptr<VoiceModel>> load_voice_model(const std::filesystem::path& path) {
  return load_voice_model(path, expected_voice_model_digest());
}

Result<std::unique_ptr<VoiceModel>> load_voice_model(const std::filesystem::path& path,
                                                     std::string_view expected_digest) {
  const auto t0 = std::chrono::steady_clock::now();
  auto bytes = read_model_file(path);
  if (!bytes) return bytes.failure();
  // The digest is compared before the parser sees any byte. The error shows only the first 8
  // digits of each digest, enough to tell two files apart in a message.
  const std::string got = sha256_hex(*bytes);
  if (got != expected_digest) {
    return err("model checksum mismatch (got " + got.substr(0, 8) + ", want " +
               std::string(expected_digest.substr(0, 8)) + ")");
  }
  auto network = engine::parse_network(*bytes);
  if (!network) return err("parse model: " + network.error());
  auto model = std::make_unique<VoiceModel>(network.value());
  // Building one plan now makes a network that doesn't fit 248 frames fail at load time, and
  // leaves that plan cached for the first clip of this length. The plan is built but not run.
  auto warm = model->plan_for_frames(248);
  if (!warm) return warm.failure();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  append_log_line("[voice] model " + std::string(kVoiceModelTag) + " loaded in " +
                  std::to_string(ms) + "ms (" + std::to_string(bytes->size() / 1000000) + " MB)");
  return model;
}

Result<std::filesystem::path> voice_model_path(
    const std::optional<std::filesystem::path>& resource_dir) {
  // An empty folder is refused too, since joining it would give a path relative to the working
  // directory.
  if (!resource_dir || resource_dir->empty())
    return err("the program's resource folder is not known");
  return *resource_dir / "voice" / std::string(kVoiceModelFileName);
}

std::optional<std::filesystem::path> user_voice_model_dir(
    const std::optional<std::filesystem::path>& data_home) {
  // A relative folder would change meaning with the working directory. An empty path isn't
  // absolute either, so it also gives nothing.
  if (!data_home || !data_home->is_absolute()) return std::nullopt;
  return *data_home / "talvoruna" / "voice";
}

std::optional<std::filesystem::path> find_voice_model(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& user_dir) {
  std::vector<std::filesystem::path> candidates;
  // The order of the candidates sets the preference. An unknown resource folder is no error here;
  // it just adds no candidate.
  if (auto beside = voice_model_path(resource_dir)) candidates.push_back(beside.value());
  if (user_dir && !user_dir->empty())
    candidates.push_back(*user_dir / std::string(kVoiceModelFileName));
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // The error_code form doesn't throw: a path that is missing or can't be examined counts as not
    // found, and the next one is tried. The content isn't looked at; load_voice_model checks the
    // digest.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

VoiceModelLoader make_voice_model_loader(std::filesystem::path path, std::string expected_digest) {
  // The lambda owns its copies of path and digest, so it can outlive the caller's strings. The
  // file isn't touched until the call.
  return [path = std::move(path),
          digest = std::move(expected_digest)]() -> Result<std::unique_ptr<SpeakerEmbedder>> {
    auto model = load_voice_model(path, digest);
    if (!model) return model.failure();
    // Ownership passes on as the base type; the virtual destructor of SpeakerEmbedder makes
    // deleting through it correct.
    return std::unique_ptr<SpeakerEmbedder>(std::move(model.value()));
  };
}

}  // namespace tv::voice
