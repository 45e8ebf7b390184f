/*
 * Settles, clip by clip, which person a speaker label belongs to. assign_person normalises a
 * fingerprint, then refines the person of an assigned key, matches a pending key to a person, or
 * stores the clip and lets promote_pending_key try to found one. Matching, refining and founding
 * all end in merge_close_persons, which may fuse persons and redirects the keys that named the
 * dropped one. shown_id_for can give a key an id before it is settled, from the same counter as
 * founding, so both later outcomes have to account for that id. All state lives in the VoiceBook
 * passed in.
 */
#include "voice/voice_book.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace tv::voice {

std::size_t SpeakerKeyHash::operator()(const SpeakerKey& k) const {
  return std::hash<std::string>()(k.soniox) * 31u + std::hash<std::uint32_t>()(k.part);
}

// Binary search, so persons must stay sorted by id. The pointer goes into the vector and is stale
// after any insert or erase there, which is why callers look a person up again after a merge.
Person* VoiceBook::find_person(std::uint32_t id) {
  auto it = std::lower_bound(persons.begin(), persons.end(), id,
                             [](const Person& p, std::uint32_t v) { return p.id < v; });
  return it != persons.end() && it->id == id ? &*it : nullptr;
}

VoiceBook fresh_voice_book(const VoiceTuning& tuning) {
  VoiceBook book;
  book.tuning = tuning;
  return book;
}

namespace {

// Ids never wrap: a book whose next id reached the top keeps giving it
// rather than "Speaker 0".
std::uint32_t take_next_id(VoiceBook& book) {
  const std::uint32_t id = book.next_id;
  if (book.next_id < std::numeric_limits<std::uint32_t>::max()) ++book.next_id;
  return id;
}

// Seconds of voice a clip counts for, with long clips cut off: with a max_clip_ms of 6000, a 2000
// ms clip weighs 2.0 and a 9000 ms clip 6.0.
float clip_weight(const VoiceBook& book, std::uint64_t clip_ms) {
  return static_cast<float>(std::min(clip_ms, book.tuning.max_clip_ms)) / 1000.0f;
}

// The centroid is updated first because it needs the weight from before this clip. The cap keeps a
// long-heard person adaptable: at a weight of 60, a 6 s clip still contributes 6/66 of the new
// centroid.
void fold_into(VoiceBook& book, Person& p, const std::vector<float>& f, float w) {
  update_centroid(p, p.weight, f, w);
  p.weight = std::min(p.weight + w, book.tuning.weight_cap_secs);
}

// Persons with a common part are kept apart: within one part a person is matched to at most one
// label, so two persons there stand for different labels.
bool share_part(const Person& a, const Person& b) {
  for (auto part : a.parts) {
    if (b.parts.count(part)) return true;
  }
  return false;
}

// Inserts at the sorted place rather than at the end, since a founded person may carry a
// provisional id taken before those of persons already in the book.
void insert_person(VoiceBook& book, Person person) {
  auto it = std::lower_bound(book.persons.begin(), book.persons.end(), person.id,
                             [](const Person& p, std::uint32_t v) { return p.id < v; });
  book.persons.insert(it, std::move(person));
}

void append(std::vector<BookEvent>& to, std::vector<BookEvent> more) {
  for (auto& e : more) to.push_back(std::move(e));
}

}  // namespace

float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b) {
  float sa = 0, sb = 0;
  for (float v : a) sa += v * v;
  for (float v : b) sb += v * v;
  const float denom = std::sqrt(sa) * std::sqrt(sb);
  // Written as a negation so that NaN ends here too, along with empty and all-zero vectors; all of
  // them count as unlike anything.
  if (!(denom > 0.0f)) return 0.0f;
  float dot = 0;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) dot += a[k] * b[k];
  return dot / denom;
}

void update_centroid(Person& person, float w_old, const std::vector<float>& f, float w_new) {
  if (!(w_old > 0.0f) || person.centroid.empty()) {
    person.centroid = f;
    return;
  }
  const std::size_t n = std::min(person.centroid.size(), f.size());
  for (std::size_t k = 0; k < n; ++k) {
    person.centroid[k] = (f[k] * w_new + person.centroid[k] * w_old) / (w_old + w_new);
  }
}

// A known key is left as it is, so first_ms keeps the start given at first sight; a person founded
// from the key inherits it.
void ensure_key(VoiceBook& book, const SpeakerKey& key, std::uint64_t start_ms) {
  if (book.keys.count(key)) return;
  PendingKey pending;
  pending.first_ms = start_ms;
  book.keys.emplace(key, std::move(pending));
}

std::vector<BookEvent> assign_person(VoiceBook& book, const SpeakerKey& key,
                                     std::vector<float> fingerprint, std::uint64_t start_ms,
                                     std::uint64_t clip_ms) {
  const VoiceTuning& tune = book.tuning;
  ensure_key(book, key, start_ms);
  KeyState& state = book.keys.at(key);
  // Done before the checks below, so that clips too short or rejected still count as speech of the
  // assigned person.
  if (auto* a = std::get_if<AssignedKey>(&state)) {
    if (Person* p = book.find_person(a->person)) p->speech_ms += clip_ms;
  }
  if (fingerprint.empty() || clip_ms < tune.min_clip_ms) {
    ++book.short_clips;
    return {};
  }
  // The first accepted fingerprint fixes the dimension for the whole book; later ones of another
  // size are only counted as rejected.
  if (book.dim && *book.dim != fingerprint.size()) {
    ++book.rejected;
    return {};
  }
  float ss = 0;
  for (float v : fingerprint) ss += v * v;
  const float n = std::sqrt(ss);
  // Turns away zero, NaN and infinite lengths before the division, so none of them can reach a
  // centroid or a stored sample.
  if (!(n > 1e-6f) || !std::isfinite(n)) {
    ++book.rejected;
    return {};
  }
  for (float& v : fingerprint) v /= n;
  book.dim = fingerprint.size();
  ++book.fingerprints;
  const std::vector<float>& f = fingerprint;

  if (auto* a = std::get_if<AssignedKey>(&state)) {
    const std::uint32_t pid = a->person;
    Person* p = book.find_person(pid);
    if (!p) return {};
    // A person without a centroid counts as a perfect match, so this clip becomes its first voice.
    const float s_own = p->centroid.empty() ? 1.0f : cosine_similarity(f, p->centroid);
    std::optional<float> s_other;
    for (const Person& q : book.persons) {
      if (q.id == pid || q.centroid.empty()) continue;
      const float s = cosine_similarity(f, q.centroid);
      if (!s_other || s > *s_other) s_other = s;
    }
    // Only a counter: the key keeps its person even when another fits better. At 0.6 to its own
    // and 0.8 to another, the conflict is counted and the clip is still folded in below.
    if (s_other && *s_other >= tune.match_threshold && *s_other - s_own >= tune.match_margin)
      ++book.conflicts;
    if (s_own >= tune.match_threshold) {
      fold_into(book, *p, f, clip_weight(book, clip_ms));
      return merge_close_persons(book, pid);
    }
    if (s_own >= tune.unsure_threshold) ++book.unsure;
    return {};
  }

  // Pending key: look for a person among those not heard in this part.
  const float minus_inf = -std::numeric_limits<float>::infinity();
  const Person* best = nullptr;
  float best_s = minus_inf, second = minus_inf;
  for (const Person& c : book.persons) {
    if (c.centroid.empty() || c.parts.count(key.part)) continue;
    const float s = cosine_similarity(f, c.centroid);
    // Strictly greater, so on a tie the earlier person, which has the lower id, stays best and the
    // other becomes the runner-up with no lead between them.
    if (!best || s > best_s) {
      second = best ? best_s : second;
      best = &c;
      best_s = s;
    } else {
      second = std::max(second, s);
    }
  }
  // With a single candidate `second` is still minus infinity, so the margin holds by itself and
  // the threshold alone decides.
  if (best && best_s >= tune.match_threshold && best_s - second >= tune.match_margin) {
    const std::uint32_t bid = best->id;
    // The pending data has to be moved out first, as the assignment on the next line destroys it.
    PendingKey removed = std::move(std::get<PendingKey>(state));
    state = AssignedKey{bid};
    std::vector<BookEvent> events;
    events.emplace_back(std::in_place_type<AssignedEvent>, bid, best_s, key.soniox, key.part);
    // An id already shown for this key will not become a person, so it is reported as merged into
    // the matched one, after the AssignedEvent.
    if (auto* prov = std::get_if<ShownProvisional>(&removed.shown)) {
      ++book.folded;
      events.emplace_back(std::in_place_type<MergedEvent>, prov->id, bid);
    } else if (auto* g = std::get_if<ShownGuess>(&removed.shown); g && g->id != bid) {
      ++book.misguesses;
    }
    Person& b = *book.find_person(bid);
    // Stored samples are judged against the voice as it was before this match, so folding one in
    // does not alter the verdict on the next.
    const std::vector<float> snapshot = b.centroid;
    std::uint64_t pending_ms = 0;
    for (const PendingSample& s : removed.samples) {
      pending_ms += s.clip_ms;
      if (cosine_similarity(s.fingerprint, snapshot) >= tune.match_threshold) {
        fold_into(book, b, s.fingerprint, clip_weight(book, s.clip_ms));
      }
    }
    fold_into(book, b, f, clip_weight(book, clip_ms));
    // Must precede the merge below, which relies on parts to keep this person from joining another
    // one heard in the same part.
    b.parts.insert(key.part);
    b.speech_ms += clip_ms + pending_ms;
    append(events, merge_close_persons(book, bid));
    return events;
  }
  // Near but not clear: the person is remembered as a guess and the clip is not stored, so it
  // can't help found a new person.
  if (best && best_s >= tune.unsure_threshold) {
    ++book.unsure;
    std::get<PendingKey>(state).guess = best->id;
    return {};
  }
  // Looks at every person with a voice, including those of the key's own part that were skipped
  // above, so a strong likeness there shows up as a conflict.
  float any = minus_inf;
  for (const Person& p : book.persons) {
    if (!p.centroid.empty()) any = std::max(any, cosine_similarity(f, p.centroid));
  }
  if (any >= tune.match_threshold) ++book.conflicts;
  auto& samples = std::get<PendingKey>(state).samples;
  // Empties `fingerprint`, and `f` with it, so the comparisons have to come first.
  samples.push_back(PendingSample{std::move(fingerprint), clip_ms});
  // Taking the larger value keeps a small max_pending from making min_samples unreachable. One
  // sample arrives at a time, so dropping the oldest is enough.
  const std::uint64_t cap = std::max(tune.min_samples, tune.max_pending);
  if (samples.size() > cap) samples.erase(samples.begin());
  return promote_pending_key(book, key);
}

// Tries every subset of the stored samples, one bit per sample, and founds a person from the one
// with the most speech whose members are all pairwise alike. The work doubles with each sample
// (255 subsets for 8), and the count must stay below the 32 bits of the mask.
std::vector<BookEvent> promote_pending_key(VoiceBook& book, const SpeakerKey& key) {
  const VoiceTuning& tune = book.tuning;
  auto it = book.keys.find(key);
  if (it == book.keys.end()) return {};
  auto* pending = std::get_if<PendingKey>(&it->second);
  if (!pending || pending->samples.size() < tune.min_samples) return {};
  const auto& samples = pending->samples;
  const std::size_t n = samples.size();
  std::vector<float> sim(n * n, 1.0f);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      sim[i * n + j] = sim[j * n + i] =
          cosine_similarity(samples[i].fingerprint, samples[j].fingerprint);
    }
  }
  std::uint32_t best_mask = 0;
  std::uint64_t best_total = 0;
  for (std::uint32_t mask = 1; mask < (1u << n); ++mask) {
    std::uint64_t members = 0, total = 0;
    bool close = true;
    for (std::size_t i = 0; i < n && close; ++i) {
      if (!(mask >> i & 1u)) continue;
      ++members;
      total += samples[i].clip_ms;
      for (std::size_t j = i + 1; j < n; ++j) {
        if ((mask >> j & 1u) && !(sim[i * n + j] >= tune.cluster_threshold)) {
          close = false;
          break;
        }
      }
    }
    // Both limits apply: with 3 samples and 5000 ms required, two 6000 ms clips are too few and
    // clips of 1500, 1999 and 1500 ms are 1 ms short.
    if (!close || members < tune.min_samples || total < tune.min_new_speech_ms) continue;
    if (best_mask == 0 || total > best_total) {
      best_mask = mask;
      best_total = total;
    }
  }
  if (best_mask == 0) return {};

  // From here on `samples` refers to a moved-from object, so the rest reads removed.samples.
  PendingKey removed = std::move(*pending);
  std::uint32_t id;
  // A provisional id already shown becomes the person's id, so it needs no new number. A shown
  // guess was wrong, as the voice turned out to be a new person.
  if (auto* prov = std::get_if<ShownProvisional>(&removed.shown)) {
    id = prov->id;
  } else {
    if (std::holds_alternative<ShownGuess>(removed.shown)) ++book.misguesses;
    id = take_next_id(book);
  }
  Person person;
  person.id = id;
  float w_total = 0;
  std::uint64_t speech = 0;
  for (std::size_t i = 0; i < removed.samples.size(); ++i) {
    const PendingSample& s = removed.samples[i];
    // Counted before the mask check: all stored clips are this label's speech, though only the
    // chosen subset shapes the centroid.
    speech += s.clip_ms;
    if (!(best_mask >> i & 1u)) continue;
    const float w = clip_weight(book, s.clip_ms);
    if (person.centroid.empty() || !(w_total > 0.0f)) {
      person.centroid = s.fingerprint;
    } else {
      const std::size_t m = std::min(person.centroid.size(), s.fingerprint.size());
      for (std::size_t k = 0; k < m; ++k) {
        person.centroid[k] = (s.fingerprint[k] * w + person.centroid[k] * w_total) / (w_total + w);
      }
    }
    w_total += w;
  }
  person.weight = std::min(w_total, tune.weight_cap_secs);
  person.first_ms = removed.first_ms;
  person.speech_ms = speech;
  person.parts = {key.part};
  insert_person(book, std::move(person));
  it->second = AssignedKey{id};
  ++book.created;
  std::vector<BookEvent> events;
  events.emplace_back(std::in_place_type<NewPersonEvent>, id, key.soniox, key.part);
  append(events, merge_close_persons(book, id));
  return events;
}

namespace {

// The most similar person eligible to merge with `p`, starting from the
// first one found; of equal similarities the later one.
const Person* best_merge_partner(const VoiceBook& book, const Person& p, std::size_t first,
                                 float first_s) {
  const Person* best = &book.persons[first];
  float best_s = first_s;
  for (std::size_t k = first + 1; k < book.persons.size(); ++k) {
    const Person& q = book.persons[k];
    if (q.id == p.id || q.centroid.empty() || share_part(p, q)) continue;
    const float s = cosine_similarity(p.centroid, q.centroid);
    if (s >= book.tuning.merge_threshold && !(s < best_s)) {
      best = &q;
      best_s = s;
    }
  }
  return best;
}

}  // namespace

// Each round merges the person with its closest eligible partner, then starts over from the
// survivor, whose moved centroid may now be near someone else. A round that merges removes one
// person, so the loop ends.
std::vector<BookEvent> merge_close_persons(VoiceBook& book, std::uint32_t id) {
  std::vector<BookEvent> events;
  std::uint32_t current = id;
  for (;;) {
    const Person* p = book.find_person(current);
    if (!p || p->centroid.empty()) return events;
    std::optional<std::size_t> first;
    float first_s = 0;
    for (std::size_t k = 0; k < book.persons.size(); ++k) {
      const Person& q = book.persons[k];
      if (q.id == p->id || q.centroid.empty() || share_part(*p, q)) continue;
      const float s = cosine_similarity(p->centroid, q.centroid);
      if (s >= book.tuning.merge_threshold) {
        first = k;
        first_s = s;
        break;
      }
    }
    if (!first) return events;
    const std::uint32_t partner = best_merge_partner(book, *p, *first, first_s)->id;
    // The lower id survives, even when the call started from it as the higher one's partner.
    const std::uint32_t keep = std::min(current, partner), drop = std::max(current, partner);
    auto drop_it = std::find_if(book.persons.begin(), book.persons.end(),
                                [&](const Person& q) { return q.id == drop; });
    // Moved out before the erase, which also shifts the vector and invalidates `p`; hence the new
    // lookup of the survivor.
    Person dropped = std::move(*drop_it);
    book.persons.erase(drop_it);
    Person& k = *book.find_person(keep);
    update_centroid(k, k.weight, dropped.centroid, dropped.weight);
    k.weight = std::min(k.weight + dropped.weight, book.tuning.weight_cap_secs);
    k.first_ms = std::min(k.first_ms, dropped.first_ms);
    k.speech_ms += dropped.speech_ms;
    k.parts.insert(dropped.parts.begin(), dropped.parts.end());
    // Assignments, guesses and shown guesses all follow the survivor, so none of them is left
    // naming the erased person.
    for (auto& [unused, state] : book.keys) {
      if (auto* a = std::get_if<AssignedKey>(&state)) {
        if (a->person == drop) a->person = keep;
      } else {
        auto& pk = std::get<PendingKey>(state);
        if (pk.guess == drop) pk.guess = keep;
        if (auto* g = std::get_if<ShownGuess>(&pk.shown); g && g->id == drop) g->id = keep;
      }
    }
    ++book.merges;
    events.emplace_back(std::in_place_type<MergedEvent>, drop, keep);
    current = keep;
  }
}

std::optional<std::uint32_t> assigned_person_of(const VoiceBook& book, const SpeakerKey& key) {
  auto it = book.keys.find(key);
  if (it == book.keys.end()) return std::nullopt;
  if (auto* a = std::get_if<AssignedKey>(&it->second)) return a->person;
  return std::nullopt;
}

// Once shown, a pending key's id stays put: a later, different guess doesn't change it, only an
// assignment or a merge of the guessed person does. With nothing shown yet, the current guess is
// used, or else a fresh id is reserved as provisional.
std::uint32_t shown_id_for(VoiceBook& book, const SpeakerKey& key, std::uint64_t start_ms) {
  ensure_key(book, key, start_ms);
  KeyState& state = book.keys.at(key);
  if (auto* a = std::get_if<AssignedKey>(&state)) return a->person;
  auto& pk = std::get<PendingKey>(state);
  if (auto* g = std::get_if<ShownGuess>(&pk.shown)) return g->id;
  if (auto* p = std::get_if<ShownProvisional>(&pk.shown)) return p->id;
  if (pk.guess) {
    pk.shown = ShownGuess{*pk.guess};
    return *pk.guess;
  }
  const std::uint32_t id = take_next_id(book);
  pk.shown = ShownProvisional{id};
  return id;
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> person_list(const VoiceBook& book) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
  for (const Person& p : book.persons) out.emplace_back(p.id, p.first_ms);
  return out;
}

}  // namespace tv::voice
