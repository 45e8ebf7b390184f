// The voice book of a call: turns the transcription service's speaker
// labels (per "them" connection) into persons by their voice fingerprints.
// It matches a label to a person whose voice clearly fits, founds a person
// from a consistent group of a label's fingerprints, and merges persons
// whose voices prove alike. The book has no lock of its own: every
// operation runs under the voice session's book lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tv::voice {

struct SpeakerKey {
  std::uint32_t part = 0;
  std::string soniox;
  bool operator==(const SpeakerKey&) const = default;
};

struct SpeakerKeyHash {
  std::size_t operator()(const SpeakerKey& k) const;
};

struct Person {
  std::uint32_t id = 0;
  std::vector<float> centroid;  // empty: no voice yet
  float weight = 0;             // seconds of voice behind the centroid
  std::uint64_t first_ms = 0;
  std::uint64_t speech_ms = 0;
  std::set<std::uint32_t> parts;
};

struct PendingSample {
  std::vector<float> fingerprint;  // unit length
  std::uint64_t clip_ms = 0;
};

struct ShownNothing {
  bool operator==(const ShownNothing&) const = default;
};
struct ShownGuess {
  std::uint32_t id = 0;
  bool operator==(const ShownGuess&) const = default;
};
struct ShownProvisional {
  std::uint32_t id = 0;
  bool operator==(const ShownProvisional&) const = default;
};
using ShownAs = std::variant<ShownNothing, ShownGuess, ShownProvisional>;

struct PendingKey {
  std::vector<PendingSample> samples;  // oldest first
  std::optional<std::uint32_t> guess;
  ShownAs shown = ShownNothing{};
  std::uint64_t first_ms = 0;
};

struct AssignedKey {
  std::uint32_t person = 0;
};
using KeyState = std::variant<AssignedKey, PendingKey>;

struct VoiceTuning {
  std::uint64_t min_samples = 3;
  std::uint64_t min_new_speech_ms = 5000;
  std::uint64_t min_clip_ms = 1500;
  std::uint64_t max_clip_ms = 6000;
  std::uint64_t max_pending = 8;
  float match_threshold = 0.55f;
  float unsure_threshold = 0.45f;
  float match_margin = 0.05f;
  float cluster_threshold = 0.55f;
  float merge_threshold = 0.78f;
  float weight_cap_secs = 60.0f;
};

struct NewPersonEvent {
  std::uint32_t person = 0;
  std::string soniox;
  std::uint32_t part = 0;
  bool operator==(const NewPersonEvent&) const = default;
};
struct AssignedEvent {
  std::uint32_t person = 0;
  float score = 0;
  std::string soniox;
  std::uint32_t part = 0;
  bool operator==(const AssignedEvent&) const = default;
};
struct MergedEvent {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  bool operator==(const MergedEvent&) const = default;
};
using BookEvent = std::variant<NewPersonEvent, AssignedEvent, MergedEvent>;

struct VoiceBook {
  std::optional<std::uint64_t> dim;
  std::vector<Person> persons;  // ascending id
  std::unordered_map<SpeakerKey, KeyState, SpeakerKeyHash> keys;
  VoiceTuning tuning;
  std::uint32_t fingerprints = 0;
  std::uint32_t short_clips = 0;  // "short"
  std::uint32_t unsure = 0;
  std::uint32_t created = 0;
  std::uint32_t merges = 0;
  std::uint32_t folded = 0;
  std::uint32_t conflicts = 0;
  std::uint32_t misguesses = 0;
  std::uint32_t rejected = 0;
  std::uint32_t next_id = 1;

  Person* find_person(std::uint32_t id);
};

VoiceBook fresh_voice_book(const VoiceTuning& tuning);

float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b);
void update_centroid(Person& person, float w_old, const std::vector<float>& f, float w_new);
void ensure_key(VoiceBook& book, const SpeakerKey& key, std::uint64_t start_ms);

// One clip's result for a key; `fingerprint` empty when the clip had none.
std::vector<BookEvent> assign_person(VoiceBook& book, const SpeakerKey& key,
                                     std::vector<float> fingerprint, std::uint64_t start_ms,
                                     std::uint64_t clip_ms);
std::vector<BookEvent> promote_pending_key(VoiceBook& book, const SpeakerKey& key);
std::vector<BookEvent> merge_close_persons(VoiceBook& book, std::uint32_t id);

// Naming steps.
std::optional<std::uint32_t> assigned_person_of(const VoiceBook& book, const SpeakerKey& key);
// The id a line of the key is shown with; may fix the key's shown id.
std::uint32_t shown_id_for(VoiceBook& book, const SpeakerKey& key, std::uint64_t start_ms);
std::vector<std::pair<std::uint32_t, std::uint64_t>> person_list(const VoiceBook& book);

}  // namespace tv::voice
