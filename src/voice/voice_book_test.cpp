/*
 * Tests the voice book through its public functions, using synthetic fingerprints whose cosines
 * are chosen by construction. Small builders make unit vectors, persons and preset books; each
 * test then feeds clips or calls a merge or naming step, and checks the returned events together
 * with the book's counters and key states. Most books start with hand-placed persons, so a single
 * call can reach the branch under test.
 */
#include "voice/voice_book.h"

#include <gtest/gtest.h>

#include <cmath>

#include "voice/voice_session.h"

namespace tv::voice {
namespace {

constexpr std::size_t kDim = 192;

// A unit vector at cosine `c` from axis `base`, leaning towards axis `other`.
std::vector<float> at_cosine(std::size_t base, std::size_t other, float c) {
  // Two entries, c and sqrt(1 - c * c), give length 1 and a cosine of exactly the first entry to
  // axis `base`. The two indexes must differ, or the second write would overwrite the first.
  // Vectors sharing `base` but leaning to different axes have the product of their cosines between
  // them: 0.95 and 0.95 give 0.9025.
  std::vector<float> v(kDim, 0.0f);
  v[base] = c;
  v[other] = std::sqrt(1.0f - c * c);
  return v;
}
// With a cosine of 1 the second entry is 0, leaving a plain axis vector. Normalising doesn't
// change it, so tests can compare stored fingerprints for equality. The modulo keeps the last axis
// in range.
std::vector<float> axis(std::size_t k) { return at_cosine(k, (k + 1) % kDim, 1.0f); }

Person person(std::uint32_t id, std::vector<float> centroid, std::set<std::uint32_t> parts,
              float weight = 10.0f, std::uint64_t first_ms = 1000,
              std::uint64_t speech_ms = 10000) {
  Person p;
  p.id = id;
  p.centroid = std::move(centroid);
  p.weight = weight;
  p.first_ms = first_ms;
  p.speech_ms = speech_ms;
  p.parts = std::move(parts);
  return p;
}

// `persons` must be given in ascending id, as the book searches them by bisection. Setting dim up
// front makes a first fingerprint of another size count as rejected instead of fixing the
// dimension.
VoiceBook book_with(std::vector<Person> persons, std::uint32_t next_id = 10) {
  VoiceBook b = fresh_voice_book(default_voice_tuning());
  b.persons = std::move(persons);
  b.next_id = next_id;
  b.dim = kDim;
  return b;
}

// Doubles as a check: std::get throws if the key has been assigned, and at() throws if it is
// unknown.
const PendingKey& pending(const VoiceBook& b, const SpeakerKey& k) {
  return std::get<PendingKey>(b.keys.at(k));
}

TEST(VoiceBook, FoundingNeedsThreeAlikeClipsOfFiveSecondsInAll) {
  struct Case {
    std::vector<std::uint64_t> clips;
    std::size_t founded_at;  // 0: never
  };
  // The totals are 5000 ms, which is just enough; 4999 ms, which is not; 4999 ms after three clips
  // but 6499 ms after four; and 12000 ms from only two clips.
  for (const Case& c : {Case{{1500, 2000, 1500}, 3}, Case{{1500, 1999, 1500}, 0},
                        Case{{1500, 1999, 1500, 1500}, 4}, Case{{6000, 6000}, 0}}) {
    VoiceBook b = fresh_voice_book(default_voice_tuning());
    const SpeakerKey key{0, "1"};
    std::size_t founded = 0;
    for (std::size_t i = 0; i < c.clips.size(); ++i) {
      // Each clip leans to its own axis, so any two are alike at 0.9025 without being equal.
      auto events = assign_person(b, key, at_cosine(0, 1 + i, 0.95f), 500 * i, c.clips[i]);
      if (!events.empty() && !founded) {
        founded = i + 1;
        ASSERT_EQ(events.front(), BookEvent(NewPersonEvent{1, "1", 0}));
      }
    }
    EXPECT_EQ(founded, c.founded_at);
    if (founded) {
      EXPECT_EQ(b.next_id, 2u);
      // The person starts where the key was first heard, at 0 ms, not at the clip that completed
      // the group.
      EXPECT_EQ(b.persons.at(0).first_ms, 0u);
      std::uint64_t total = 0;
      for (std::size_t i = 0; i < founded; ++i) total += c.clips[i];
      EXPECT_EQ(b.persons.at(0).speech_ms, total);
      EXPECT_EQ(b.created, 1u);
    }
  }
}

TEST(VoiceBook, APendingKeyKeepsItsNewestEight) {
  VoiceBook b = fresh_voice_book(default_voice_tuning());
  const SpeakerKey key{0, "1"};
  // Nine mutually orthogonal voices never form a group, so the samples pile up until the ninth
  // pushes out the first.
  for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(assign_person(b, key, axis(i), 0, 2000).empty());
  const auto& samples = pending(b, key).samples;
  ASSERT_EQ(samples.size(), 8u);
  EXPECT_EQ(samples.front().fingerprint, axis(1));
  EXPECT_EQ(samples.back().fingerprint, axis(8));
}

TEST(VoiceBook, MatchingThresholdsForAPendingKey) {
  // One eligible person (1, heard in part 0) and, for the conflict case, a
  // person of the key's own part (2, part 1).
  struct Case {
    const char* what;
    float to_person1;
    float to_person2;  // 0: no such person
    bool matched;
    std::uint32_t unsure, conflicts;
    std::optional<std::uint32_t> guess;
  };
  const Case cases[] = {
      {"match at 0.56", 0.56f, 0, true, 0, 0, std::nullopt},
      {"unsure at 0.54", 0.54f, 0, false, 1, 0, 1u},
      {"pending at 0.44", 0.44f, 0, false, 0, 0, std::nullopt},
      {"pending at 0.44, same-part person alike", 0.44f, 0.6f, false, 0, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<Person> persons = {person(1, axis(0), {0})};
    if (c.to_person2 > 0) persons.push_back(person(2, axis(2), {1}));
    VoiceBook b = book_with(persons);
    // f at c.to_person1 from axis 0, and (for person 2) at c.to_person2 from axis 2.
    std::vector<float> f(kDim, 0.0f);
    f[0] = c.to_person1;
    f[2] = c.to_person2;
    // The remainder goes to an axis no person uses, which makes the length 1 and leaves both
    // chosen cosines as they are.
    f[5] = std::sqrt(1.0f - f[0] * f[0] - f[2] * f[2]);
    const SpeakerKey key{1, "7"};
    auto events = assign_person(b, key, f, 0, 2000);
    EXPECT_EQ(!events.empty(), c.matched) << c.what;
    EXPECT_EQ(b.unsure, c.unsure) << c.what;
    EXPECT_EQ(b.conflicts, c.conflicts) << c.what;
    if (c.matched) {
      EXPECT_EQ(std::get<AssignedEvent>(events.at(0)).person, 1u) << c.what;
      EXPECT_TRUE(b.persons.at(0).parts.count(1)) << c.what;
    } else {
      EXPECT_EQ(pending(b, key).guess, c.guess) << c.what;
      // An unsure clip only leaves a guess, while one below that range is stored as a sample.
      EXPECT_EQ(pending(b, key).samples.size(), c.unsure ? 0u : 1u) << c.what;
    }
  }
}

// Both persons are at 0.9, well above the match threshold, but a lead of 0 is below the margin.
// The clip falls through to the unsure branch, where the first person found, the one with the
// lower id, stays the guess.
TEST(VoiceBook, ATieLeavesNoLeadAndGuessesTheLowerId) {
  VoiceBook b =
      book_with({person(3, at_cosine(0, 1, 0.9f), {0}), person(4, at_cosine(0, 2, 0.9f), {0})});
  const SpeakerKey key{1, "1"};
  EXPECT_TRUE(assign_person(b, key, axis(0), 0, 2000).empty());
  EXPECT_EQ(b.unsure, 1u);
  EXPECT_EQ(pending(b, key).guess, 3u);
}

// Even a cosine of 1 doesn't match here, because person 1 already has part 2. The likeness is
// counted as a conflict and the clip is kept as a sample towards a new person.
TEST(VoiceBook, APersonIsNeverACandidateInItsOwnPart) {
  VoiceBook b = book_with({person(1, axis(0), {2})});
  const SpeakerKey key{2, "5"};
  EXPECT_TRUE(assign_person(b, key, axis(0), 0, 2000).empty());
  EXPECT_EQ(b.conflicts, 1u);
  EXPECT_EQ(pending(b, key).samples.size(), 1u);
}

TEST(VoiceBook, ShownIdsSurviveFoundingAndMatching) {
  // Provisional(7) founds person 7 without taking a new id.
  {
    VoiceBook b = book_with({}, 7);
    const SpeakerKey key{0, "1"};
    EXPECT_EQ(shown_id_for(b, key, 100), 7u);
    EXPECT_EQ(b.next_id, 8u);
    std::vector<BookEvent> events;
    // Only the third call's events remain after the loop; by then there are three identical clips
    // with 6000 ms in all, and the group is founded.
    for (int i = 0; i < 3; ++i) events = assign_person(b, key, axis(0), 100, 2000);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), BookEvent(NewPersonEvent{7, "1", 0}));
    EXPECT_EQ(b.next_id, 8u);
    EXPECT_EQ(shown_id_for(b, key, 100), 7u);
  }
  // Provisional(7) matching person 3: Assigned then Merged {7 -> 3}.
  {
    VoiceBook b = book_with({person(3, axis(0), {0})}, 7);
    const SpeakerKey key{1, "1"};
    EXPECT_EQ(shown_id_for(b, key, 100), 7u);
    auto events = assign_person(b, key, axis(0), 100, 2000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<AssignedEvent>(events[0]).person, 3u);
    EXPECT_EQ(events[1], BookEvent(MergedEvent{7, 3}));
    EXPECT_EQ(b.folded, 1u);
  }
  // Guess(4) ending at 4 is no misguess; at 5 it is.
  for (std::uint32_t target : {4u, 5u}) {
    VoiceBook b = book_with({person(4, axis(0), {0}), person(5, axis(3), {0})});
    const SpeakerKey key{1, "1"};
    // Sets up a key that was already shown as person 4, with no samples. Both persons were heard
    // in part 0 only, so either can match this key of part 1.
    b.keys.emplace(key, PendingKey{{}, 4u, ShownGuess{4}, 0});
    // The fingerprint lies exactly on the target's axis and orthogonal to the other person, so the
    // target alone decides whether the shown guess was right.
    auto events = assign_person(b, key, target == 4 ? axis(0) : axis(3), 0, 2000);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(b.misguesses, target == 4 ? 0u : 1u);
  }
}

TEST(VoiceBook, NameOfANewKeyTakesTheNextId) {
  VoiceBook b = book_with({}, 4);
  const SpeakerKey key{0, "2"};
  EXPECT_EQ(shown_id_for(b, key, 0), 4u);
  EXPECT_EQ(b.next_id, 5u);
  EXPECT_EQ(shown_id_for(b, key, 0), 4u);
  // Ids never wrap round to 0.
  VoiceBook top = book_with({}, 4294967295u);
  // The highest id is handed out while the counter stays where it is.
  EXPECT_EQ(shown_id_for(top, SpeakerKey{0, "a"}, 0), 4294967295u);
  EXPECT_EQ(top.next_id, 4294967295u);
}

TEST(VoiceBook, PersonsThatProveAlikeMerge) {
  // The two voices have a cosine of 0.9025 and no common part, so they may merge.
  VoiceBook b = book_with({person(2, at_cosine(0, 1, 0.95f), {0}, 40.0f, 3000, 1000),
                           person(5, at_cosine(0, 2, 0.95f), {1}, 30.0f, 2000, 500)});
  b.keys.emplace(SpeakerKey{1, "x"}, AssignedKey{5});
  b.keys.emplace(SpeakerKey{2, "y"}, PendingKey{{}, 5u, ShownGuess{5}, 0});
  // Started from 5, yet 2 survives as the lower id. The weights 40 and 30 add up to 70 and are
  // capped at 60, speech adds up to 1500, and the earlier first_ms comes from the dropped person.
  auto events = merge_close_persons(b, 5);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], BookEvent(MergedEvent{5, 2}));
  ASSERT_EQ(b.persons.size(), 1u);
  const Person& p = b.persons[0];
  EXPECT_EQ(p.speech_ms, 1500u);
  EXPECT_EQ(p.first_ms, 2000u);
  EXPECT_EQ(p.weight, 60.0f);
  EXPECT_EQ(p.parts, (std::set<std::uint32_t>{0, 1}));
  // Each kind of reference to person 5, the assignment, the guess and the shown guess, must now
  // name 2.
  EXPECT_EQ(std::get<AssignedKey>(b.keys.at(SpeakerKey{1, "x"})).person, 2u);
  EXPECT_EQ(pending(b, SpeakerKey{2, "y"}).guess, 2u);
  EXPECT_EQ(std::get<ShownGuess>(pending(b, SpeakerKey{2, "y"}).shown).id, 2u);
  EXPECT_EQ(b.merges, 1u);
}

// At 0.9 the voices are alike enough to merge; the shared part 0 alone prevents it.
TEST(VoiceBook, PersonsSharingAPartNeverMerge) {
  VoiceBook b = book_with({person(2, axis(0), {0}), person(5, at_cosine(0, 1, 0.9f), {0, 1})});
  EXPECT_TRUE(merge_close_persons(b, 2).empty());
  EXPECT_EQ(b.persons.size(), 2u);
}

TEST(VoiceBook, AChainOfMergesEndsInTheLowestId) {
  VoiceBook b = book_with({person(2, axis(0), {0}), person(5, at_cosine(0, 1, 0.97f), {1}),
                           person(9, at_cosine(0, 2, 0.9f), {2})});
  auto events = merge_close_persons(b, 9);
  ASSERT_EQ(events.size(), 2u);
  // 9's closest is 2 (0.9 vs 0.873 to 5); then 2 takes 5.
  EXPECT_EQ(events[0], BookEvent(MergedEvent{9, 2}));
  // With equal weights, 2 and 9 average to a centroid at about 0.945 to person 5, so the second
  // round merges 5 as well.
  EXPECT_EQ(events[1], BookEvent(MergedEvent{5, 2}));
  ASSERT_EQ(b.persons.size(), 1u);
  EXPECT_EQ(b.persons[0].id, 2u);
}

TEST(VoiceBook, RejectedAndShortClips) {
  VoiceBook b = book_with({person(1, axis(0), {0}, 10.0f, 0, 100)});
  const SpeakerKey key{0, "1"};
  b.keys.emplace(key, AssignedKey{1});
  // Three ways to be rejected, each with a clip long enough to pass the length check: a wrong
  // size, a zero length and a NaN.
  EXPECT_TRUE(assign_person(b, key, std::vector<float>(191, 0.1f), 0, 2000).empty());
  EXPECT_TRUE(assign_person(b, key, std::vector<float>(kDim, 0.0f), 0, 2000).empty());
  std::vector<float> nan(kDim, 0.0f);
  nan[0] = NAN;
  EXPECT_TRUE(assign_person(b, key, nan, 0, 2000).empty());
  EXPECT_EQ(b.rejected, 3u);
  // A missing fingerprint and a clip 1 ms under the minimum both count as short, not as rejected.
  EXPECT_TRUE(assign_person(b, key, {}, 0, 900).empty());
  EXPECT_TRUE(assign_person(b, key, axis(0), 0, 1499).empty());
  EXPECT_EQ(b.short_clips, 2u);
  // Every clip of an assigned key counts towards its person's speech.
  EXPECT_EQ(b.persons[0].speech_ms, 100u + 3 * 2000 + 900 + 1499);
  EXPECT_EQ(b.fingerprints, 0u);
}

TEST(VoiceBook, AnAssignedKeyRefinesItsPersonOrCountsAConflict) {
  VoiceBook b = book_with({person(1, axis(0), {0}), person(2, axis(1), {1})});
  const SpeakerKey key{0, "1"};
  b.keys.emplace(key, AssignedKey{1});
  // Closer to person 2 than to its own: a conflict, the key stays.
  std::vector<float> f(kDim, 0.0f);
  f[0] = 0.6f;
  f[1] = 0.8f;
  // The clip is at 0.6 to its own person and 0.8 to person 2, a lead of 0.2 for the other. The
  // conflict is counted, but the key isn't moved.
  assign_person(b, key, f, 0, 2000);
  EXPECT_EQ(b.conflicts, 1u);
  EXPECT_EQ(std::get<AssignedKey>(b.keys.at(key)).person, 1u);
  EXPECT_NE(b.persons[0].centroid, axis(0));  // 0.6 is a match: folded in
  // The starting weight of 10 plus 2 for the 2000 ms clip.
  EXPECT_FLOAT_EQ(b.persons[0].weight, 12.0f);
}

}  // namespace
}  // namespace tv::voice
