/*
 * Loads, checks, finds and writes the JSON text in which a call's voice book is kept. Loading runs
 * in stages: the capped file read gives bytes, the parser gives a JSON value, version and model
 * decide whether the file applies, and only then is the record taken apart and its values checked
 * against each other. Inside the anonymous namespace a bad field is reported by throwing Bad,
 * which read_voice_book turns into a Corrupt outcome with a fresh book. Encoding goes the other
 * way and sorts what it writes, so equal books give equal text. The folder search reads just the
 * model tag of each candidate and leaves the full check to the later load.
 */
#include "voice/book_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "runtime/base64.h"
#include "runtime/strict_json.h"

namespace tv::voice {

std::string BookLoad::debug_text() const {
  switch (kind) {
    case Kind::Book:
      return "Book(" + std::to_string(persons) + ")";
    case Kind::Missing:
      return "Missing";
    case Kind::OtherModel:
      return "OtherModel";
    case Kind::Corrupt:
      return "Corrupt";
  }
  // Reached only when kind holds a value outside the enumerators.
  return "?";
}

namespace {

// The layout itself nests three deep (top object, list, person or key), so the rest is room for
// unknown members.
constexpr int kMaxJsonDepth = 16;
// Ids must be below next_id, so this bounds person ids at 999,999 too.
constexpr std::uint32_t kMaxNextId = 1'000'000;
// Inclusive: part 1,000,000 loads, 1,000,001 does not.
constexpr std::uint32_t kMaxPart = 1'000'000;

using Json = nlohmann::json;  // one value per key: a repeated key keeps its last value

// The bytes count only when kind is Ok; a failed read may leave a partial text in them.
struct ReadOutcome {
  enum { Ok, Missing, Failed } kind = Failed;
  std::string bytes;
};

// Reads a regular file of at most kMaxBookFileBytes.
ReadOutcome read_capped(const std::filesystem::path& path) {
  // kind starts as Failed, so each early return below reports failure without setting it.
  ReadOutcome out;
  // Without blocking: a FIFO in the book's place must not hang the call.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Only an absent file is Missing. Other errors, such as denied permission, stay Failed, which
    // read_voice_book reports as Corrupt.
    out.kind = errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
    return out;
  }
  struct stat st {};
  // Checked on the open descriptor, not on the path, so the file examined is the one that is read.
  // A folder can be opened read-only and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > kMaxBookFileBytes) {
    ::close(fd);
    return out;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data arrived; nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
    // The size from fstat is only a first check: the file may grow while it is read, so the limit
    // is applied again to what has arrived. The text overshoots it by at most one buffer.
    if (out.bytes.size() > kMaxBookFileBytes) {
      ::close(fd);
      return out;
    }
  }
  ::close(fd);
  out.kind = ReadOutcome::Ok;
  return out;
}

// Thrown out of the parser callback to stop at once, instead of building the rest of a deeply
// nested value.
struct TooDeep {};

// Gives nullopt for anything that is not exactly one JSON value, including empty input and text
// after the value.
std::optional<Json> parse_json(const std::string& bytes) {
  try {
    Json value = Json::parse(bytes, [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxJsonDepth) throw TooDeep{};
      return true;
    });
    return value;
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// Signals a field of the wrong type, range or shape. read_voice_book catches this type alone
// around the record, so the helpers below test a value's type before calling a getter that would
// throw the library's own exception.
struct Bad {};

template <class T>
T read_uint(const Json& v, std::uint64_t max) {
  // True only for integers written without sign, fraction or exponent: 1.0, -1 and "1" are all
  // refused.
  if (!v.is_number_unsigned()) throw Bad{};
  const auto u = v.get<std::uint64_t>();
  if (u > max) throw Bad{};
  return static_cast<T>(u);
}

// Returns a reference into obj, which must outlive its use. An absent key throws Bad, so this is
// for required members; optional ones are looked up with find.
const Json& member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw Bad{};
  return *it;
}

const std::string& read_string(const Json& v) {
  if (!v.is_string()) throw Bad{};
  return v.get_ref<const std::string&>();
}

// Takes integers as well as fractions. Sign, finiteness and the cap are left to
// validate_voice_book.
float read_weight(const Json& v) {
  if (!v.is_number()) throw Bad{};
  return static_cast<float>(v.get<double>());
}

// Each float is stored as its four bytes, lowest first. Building the number with shifts makes the
// result independent of the host's byte order: 00 00 80 3F becomes 0x3F800000, which is 1.0f. An
// empty text gives an empty centroid.
std::vector<float> decode_centroid(const std::string& text) {
  auto bytes = decode_base64_strict(text);
  if (!bytes || bytes->size() % 4) throw Bad{};
  std::vector<float> out(bytes->size() / 4);
  for (std::size_t k = 0; k < out.size(); ++k) {
    std::uint32_t u = 0;
    for (int b = 0; b < 4; ++b)
      u |= std::uint32_t(static_cast<unsigned char>((*bytes)[4 * k + b])) << (8 * b);
    std::memcpy(&out[k], &u, 4);
  }
  return out;
}

// A person is either an object with named members or an array in the order id, centroid, weight,
// first_ms and, optionally, speech_ms. So [3,"",0,500] is person 3 first heard at 500 with
// speech_ms left at 0.
PersonJson read_person(const Json& v) {
  PersonJson p;
  constexpr std::uint64_t u32 = 0xffffffffu;
  constexpr std::uint64_t u64 = ~std::uint64_t{0};
  std::string centroid;
  if (v.is_object()) {
    p.id = read_uint<std::uint32_t>(member(v, "id"), u32);
    centroid = read_string(member(v, "centroid"));
    p.weight = read_weight(member(v, "weight"));
    p.first_ms = read_uint<std::uint64_t>(member(v, "first_ms"), u64);
    if (auto it = v.find("speech_ms"); it != v.end())
      p.speech_ms = read_uint<std::uint64_t>(*it, u64);
  } else if (v.is_array()) {
    // Must come before the indexing below, since reading past the end of a const JSON array is
    // undefined.
    if (v.size() != 4 && v.size() != 5) throw Bad{};
    p.id = read_uint<std::uint32_t>(v[0], u32);
    centroid = read_string(v[1]);
    p.weight = read_weight(v[2]);
    p.first_ms = read_uint<std::uint64_t>(v[3], u64);
    if (v.size() == 5) p.speech_ms = read_uint<std::uint64_t>(v[4], u64);
  } else {
    throw Bad{};
  }
  p.centroid = decode_centroid(centroid);
  return p;
}

// Accepts the same two shapes as a person: named members, or an array of part, soniox and person.
// Whether that person exists is checked later, when the persons are in place.
KeyJson read_key(const Json& v) {
  KeyJson k;
  constexpr std::uint64_t u32 = 0xffffffffu;
  if (v.is_object()) {
    k.part = read_uint<std::uint32_t>(member(v, "part"), u32);
    k.soniox = read_string(member(v, "soniox"));
    k.person = read_uint<std::uint32_t>(member(v, "person"), u32);
  } else if (v.is_array()) {
    if (v.size() != 3) throw Bad{};
    k.part = read_uint<std::uint32_t>(v[0], u32);
    k.soniox = read_string(v[1]);
    k.person = read_uint<std::uint32_t>(v[2], u32);
  } else {
    throw Bad{};
  }
  return k;
}

// Checks types and shapes only. Unknown members are ignored, and rules that span several fields
// belong to validate_voice_book.
File read_file_record(const Json& top) {
  File f;
  f.dim = read_uint<std::uint64_t>(member(top, "dim"), ~std::uint64_t{0});
  const Json& persons = member(top, "persons");
  const Json& keys = member(top, "keys");
  if (!persons.is_array() || !keys.is_array()) throw Bad{};
  for (const Json& p : persons) f.persons.push_back(read_person(p));
  for (const Json& k : keys) f.keys.push_back(read_key(k));
  f.next_id = read_uint<std::uint32_t>(member(top, "next_id"), 0xffffffffu);
  return f;
}

// Packs three bytes into 24 bits and writes them as four 6-bit characters, padding the last group
// with "=".
std::string base64_encode(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t k = 0;
  for (; k + 3 <= bytes.size(); k += 3) {
    const std::uint32_t v = std::uint32_t(static_cast<unsigned char>(bytes[k])) << 16 |
                            std::uint32_t(static_cast<unsigned char>(bytes[k + 1])) << 8 |
                            static_cast<unsigned char>(bytes[k + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - k;
  // One byte left gives two characters and "==", two bytes give three and "=". For 00 BF, v is
  // 0x00BF00 and the output is "AL8=". The unused low bits stay zero, as decode_base64_strict
  // demands.
  if (rest) {
    std::uint32_t v = std::uint32_t(static_cast<unsigned char>(bytes[k])) << 16;
    if (rest == 2) v |= std::uint32_t(static_cast<unsigned char>(bytes[k + 1])) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

Result<std::string> decode_base64_strict(std::string_view text) {
  // The qualification matters: the bare name would find this function and recurse.
  return tv::decode_base64_strict(text);
}

bool is_call_folder_name(std::string_view name, std::string_view session_id,
                         std::string_view prefix) {
  if (name == session_id) return true;
  // The length test also refuses a name equal to the prefix, which all_of would otherwise accept,
  // being true for an empty range.
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::filesystem::path call_book_path(const std::filesystem::path& entry) {
  return entry / std::string(kBookFileName);
}

// Looks at the tag alone, so a tag coming back does not mean that the file will load as a Book.
std::optional<std::string> read_book_model(const std::filesystem::path& path) {
  const ReadOutcome read = read_capped(path);
  if (read.kind != ReadOutcome::Ok) return std::nullopt;
  const auto value = parse_json(read.bytes);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("model");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::filesystem::path> find_latest_call_book(const std::filesystem::path& recordings,
                                                           std::string_view session_id,
                                                           std::string_view model) {
  const std::string prefix = std::string(session_id) + "-";
  std::error_code ec;
  std::filesystem::directory_iterator it(recordings, ec);
  // A recordings folder that does not exist or cannot be listed counts as having no earlier book.
  if (ec) return std::nullopt;
  std::optional<std::filesystem::path> best;
  std::filesystem::file_time_type best_time{};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_call_folder_name(name, session_id, prefix)) continue;
    const auto candidate = call_book_path(it->path());
    const auto tag = read_book_model(candidate);
    if (!tag || *tag != model) continue;
    std::error_code tec;
    // The age is that of the book file, not of its folder, whose time changes with other entries
    // in it.
    const auto when = std::filesystem::last_write_time(candidate, tec);
    if (tec) continue;
    // While best is empty the time is not compared, so the starting value of best_time does not
    // matter. With equal times the entry listed later replaces the earlier one.
    if (!best || when >= best_time) {
      best = candidate;
      best_time = when;
    }
  }
  return best;
}

// Enforces the rules between fields and builds the book, stopping at the first violation. Persons
// go in before keys, because each key must name a person already present.
Result<VoiceBook> validate_voice_book(const File& file, const VoiceTuning& tuning) {
  if (file.next_id > kMaxNextId) return err("next id out of range");
  VoiceBook book = fresh_voice_book(tuning);
  for (const PersonJson& p : file.persons) {
    // A next_id of 0 passes only without persons, as no id is below it.
    if (p.id == 0 || p.id >= file.next_id) return err("bad person id");
    if (book.find_person(p.id)) return err("bad person id");
    // An empty centroid is allowed under any dim; a filled one must match exactly, so dim 0 admits
    // none.
    if (!p.centroid.empty() && p.centroid.size() != file.dim) return err("centroid length");
    if (!std::isfinite(p.weight) || p.weight < 0.0f) return err("not a number");
    for (float v : p.centroid) {
      if (!std::isfinite(v)) return err("not a number");
    }
    Person person;
    person.id = p.id;
    person.centroid = p.centroid;
    // A weight over the cap is lowered, not refused: 75 becomes 60 when the cap is 60.
    person.weight = std::min(p.weight, tuning.weight_cap_secs);
    person.first_ms = p.first_ms;
    person.speech_ms = p.speech_ms;
    // The file may list persons in any order; inserting at the lower bound keeps them sorted by
    // id.
    auto at = std::lower_bound(book.persons.begin(), book.persons.end(), p.id,
                               [](const Person& q, std::uint32_t v) { return q.id < v; });
    book.persons.insert(at, std::move(person));
  }
  for (const KeyJson& k : file.keys) {
    if (k.part > kMaxPart) return err("part out of range");
    // The pointer stays valid for this pass, since persons no longer grows.
    Person* person = book.find_person(k.person);
    if (!person) return err("key without person");
    SpeakerKey key{k.part, k.soniox};
    if (book.keys.count(key)) return err("duplicate key");
    book.keys.emplace(std::move(key), AssignedKey{k.person});
    // The parts of a person are not stored in the file; they are rebuilt from the keys.
    person->parts.insert(k.part);
  }
  // Zero is how encode_voice_book writes an unset dim, so it leaves the fresh book's value alone.
  if (file.dim != 0) book.dim = file.dim;
  book.next_id = std::max<std::uint32_t>(file.next_id, 1);
  return book;
}

LoadedBook read_voice_book(const std::filesystem::path& path, std::string_view model,
                           const VoiceTuning& tuning) {
  auto fresh = [&](BookLoad::Kind kind) {
    return LoadedBook{fresh_voice_book(tuning), BookLoad{kind, 0}};
  };
  const ReadOutcome read = read_capped(path);
  if (read.kind == ReadOutcome::Missing) return fresh(BookLoad::Kind::Missing);
  if (read.kind != ReadOutcome::Ok) return fresh(BookLoad::Kind::Corrupt);
  const auto value = parse_json(read.bytes);
  if (!value) return fresh(BookLoad::Kind::Corrupt);
  // Version and model are judged before the record, so a file with another layout is OtherModel
  // even when its remaining members would not parse here.
  if (!value->is_object()) return fresh(BookLoad::Kind::OtherModel);
  auto version = value->find("version");
  if (version == value->end() || !version->is_number_unsigned() ||
      version->get<std::uint64_t>() != 1) {
    return fresh(BookLoad::Kind::OtherModel);
  }
  auto tag = value->find("model");
  if (tag == value->end() || !tag->is_string() || tag->get_ref<const std::string&>() != model) {
    return fresh(BookLoad::Kind::OtherModel);
  }
  File file;
  try {
    file = read_file_record(*value);
  } catch (const Bad&) {
    return fresh(BookLoad::Kind::Corrupt);
  }
  auto book = validate_voice_book(file, tuning);
  if (!book) return fresh(BookLoad::Kind::Corrupt);
  // Counted before the move: the braces are evaluated left to right, so the book is already moved
  // from when BookLoad is built.
  const std::size_t persons = book->persons.size();
  return LoadedBook{std::move(book.value()), BookLoad{BookLoad::Kind::Book, persons}};
}

Result<std::string> encode_voice_book(const VoiceBook& book, std::string_view model) {
  // Points at the strings inside book.keys, which stay put while the book is only read.
  struct Row {
    std::uint32_t part;
    const std::string* soniox;
    std::uint32_t person;
  };
  std::vector<Row> rows;
  for (const auto& [key, state] : book.keys) {
    // Only assigned keys are written; a pending key is dropped and does not come back on loading.
    if (auto* a = std::get_if<AssignedKey>(&state))
      rows.push_back(Row{key.part, &key.soniox, a->person});
  }
  // Fixes the order of the output whatever order the container iterates in. By bytes, "label 10"
  // comes before "label 2".
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.part != b.part) return a.part < b.part;
    if (*a.soniox != *b.soniox) return *a.soniox < *b.soniox;  // byte order
    return a.person < b.person;
  });
  try {
    json::Json persons = json::Json::array();
    for (const Person& p : book.persons) {
      std::string raw(p.centroid.size() * 4, '\0');
      for (std::size_t k = 0; k < p.centroid.size(); ++k) {
        std::uint32_t u;
        std::memcpy(&u, &p.centroid[k], 4);
        // Lowest byte first, the inverse of decode_centroid.
        for (int b = 0; b < 4; ++b) raw[4 * k + b] = static_cast<char>((u >> (8 * b)) & 255);
      }
      json::Json person = json::Json::object();
      person["id"] = p.id;
      person["centroid"] = base64_encode(raw);
      person["weight"] =
          std::isfinite(p.weight) ? json::Json(json::float32_value(p.weight)) : json::Json(nullptr);
      person["first_ms"] = p.first_ms;
      person["speech_ms"] = p.speech_ms;
      persons.push_back(std::move(person));
    }
    json::Json keys = json::Json::array();
    for (const Row& r : rows) {
      json::Json key = json::Json::object();
      key["part"] = r.part;
      key["soniox"] = *r.soniox;
      key["person"] = r.person;
      keys.push_back(std::move(key));
    }
    json::Json top = json::Json::object();
    top["version"] = 1;
    top["model"] = std::string(model);
    top["dim"] = book.dim.value_or(0);
    top["persons"] = std::move(persons);
    top["keys"] = std::move(keys);
    top["next_id"] = book.next_id;
    // An exception from building or dumping the text is handed back as an error, not thrown to the
    // caller.
    return json::dump_compact(top);
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

}  // namespace tv::voice
