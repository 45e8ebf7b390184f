/*
 * Sends HTTP requests through libcurl and reports what came back, or why nothing did, as a Reply.
 * Client::send checks headers and address, then calls perform_hop once per hop and follows
 * redirects itself, so that each new address is checked before it is contacted. Within a hop the
 * curl callbacks write into one Transfer, which perform_hop reads afterwards to build the Reply.
 * The test authority and the program's stop token are shared by the whole process, each behind its
 * own mutex; a hop picks them up when it starts. Header values marked sensitive are wiped from the
 * working copies.
 */
#include "net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>

#include "build_config.h"
#include "net/test_authority.h"
#include "runtime/text.h"

namespace tv::http {
namespace {

// Ten redirects are followed, so a chain makes at most eleven requests; a redirect in the eleventh
// reply ends it with an error.
constexpr int kMaxRedirects = 10;

// The static runs the global start once, even when several threads arrive together, and keeps its
// result: a failed start is not tried again.
bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

bool is_token_char(char c) {
  // RFC 9110 token characters.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  // strchr also finds the terminating zero of the list, so a zero byte has to be excluded
  // separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char);
}

// clear() alone would leave the characters in the buffer, and a plain memset before it may be
// optimized away; OPENSSL_cleanse is not.
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// A curl header list whose entries are wiped before they are freed, since
// they may hold the bearer token.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    // The wipe walks the list first, because curl_slist_free_all frees the nodes and their text
    // together.
    for (curl_slist* p = list_; p; p = p->next)
      if (p->data) OPENSSL_cleanse(p->data, std::strlen(p->data));
    curl_slist_free_all(list_);
  }
  // curl copies the line, so the caller still owns its own and has to wipe it. On failure curl
  // returns null and leaves the old list intact, which is why list_ is replaced after the check.
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (!next) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A static inside a function is made on first use, so it is ready even for a caller that runs
// during program start.
std::mutex& test_authority_mu() {
  static std::mutex mu;
  return mu;
}
// Guarded by test_authority_mu().
std::optional<std::string>& test_authority() {
  static std::optional<std::string> pem;
  return pem;
}

std::mutex& program_stop_mu() {
  static std::mutex mu;
  return mu;
}
// Guarded by program_stop_mu().
std::stop_token& program_stop_token() {
  static std::stop_token token;
  return token;
}
// Returns a copy, so the mutex is not held while a transfer runs.
std::stop_token current_program_stop() {
  std::lock_guard lock(program_stop_mu());
  return program_stop_token();
}

// State of one exchange (one hop of a redirect chain).
struct Transfer {
  const Request* request = nullptr;
  std::stop_token program_stop;  // the program's own, beside the request's
  bool following_redirects = true;
  bool streamed_body = false;
  // Why the streamed body's source ended the request.
  std::optional<std::string> source_error;

  int status = 0;
  bool headers_done = false;  // the final (non-1xx) header block ended
  bool sink_refused = false;
  bool head_refused = false;
  std::optional<std::uint64_t> announced_too_large;  // the length a refused head announced
  bool body_too_large = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // For stream limits: when the head came, how many chunks went to the
  // sink and when the last one's handling ended.
  std::chrono::steady_clock::time_point head_at{};
  std::size_t chunks = 0;
  std::chrono::steady_clock::time_point last_chunk_at{};

  bool success_status() const { return status >= 200 && status <= 299; }
  // A refusal under stream limits: its body is collected, never streamed.
  bool collect_refusal() const { return request->stream_limits && !success_status(); }

  // A redirect that will be followed: its body is thrown away.
  bool discard_body() const {
    // Needs the status and the complete header list, so its answer holds from the end of the head
    // on. A redirect status without a Location is an ordinary reply whose body is kept.
    if (!following_redirects || !is_redirect_status(status)) return false;
    for (const auto& [k, v] : headers)
      if (text::ascii_lower(k) == "location") return true;
    return false;
  }
};

// The decimal Content-Length of the head, when it has one.
std::optional<std::uint64_t> announced_length(const Transfer& t) {
  // The first Content-Length decides. A sign, trailing text, an empty value or a number beyond 64
  // bits counts as no announcement, and then the length limit on the head does not apply.
  for (const auto& [k, v] : t.headers) {
    if (text::ascii_lower(k) != "content-length") continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// curl hands over one header line per call, the status line and the closing blank line included. A
// return value other than len makes curl end the transfer with a write error.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new header block: an interim 1xx reply or the real one.
    t->headers.clear();
    t->headers_done = false;
    t->status = 0;
    // Reads the digits after the first space: "HTTP/1.1 404 Not Found" gives 404. A line without a
    // space leaves 0, which does not count as a finished head below.
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      for (std::size_t i = sp + 1;
           i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
        code = code * 10 + (line[i] - '0');
      t->status = code;
    }
    return len;
  }
  if (line.empty()) {
    // The blank line after an interim 1xx block is passed over; the next status line then starts
    // afresh.
    if (t->status >= 200) {
      t->headers_done = true;
      t->head_at = std::chrono::steady_clock::now();
      // A redirect that will be followed is exempt from both checks here, since its body is thrown
      // away and its status is not the caller's answer. The length comes first, so on_head is not
      // asked about a reply already refused.
      if (auto length = announced_length(*t); length && t->request->max_content_length &&
                                              *length > *t->request->max_content_length &&
                                              !t->discard_body()) {
        t->announced_too_large = *length;
        return 0;  // ends the transfer before any of the body
      }
      if (t->request->on_head && !t->discard_body() && !t->request->on_head(t->status)) {
        t->head_refused = true;
        return 0;  // ends the transfer
      }
    }
    return len;
  }
  auto colon = line.find(':');
  // A line without a colon is skipped and the transfer goes on.
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Names keep their case and repeated headers stay in order of arrival; lookups compare in lower
  // case.
  t->headers.emplace_back(std::string(name), std::string(value));
  return len;
}

// The most of a reply body this request keeps in memory.
std::size_t reply_body_cap_of(const Request& req) {
  // A request can lower the general cap but not raise it.
  return req.max_body_bytes ? std::min(*req.max_body_bytes, kMaxReplyBodyBytes)
                            : kMaxReplyBodyBytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // Reports the bytes as taken, so curl reads on to the end of the redirect's body without error.
  if (t->discard_body()) return len;
  // With stream limits, an error reply goes to memory instead of the sink, so the caller can read
  // it from Reply::body.
  if (t->request->body_sink && !t->collect_refusal()) {
    if (!t->request->body_sink(std::string_view(data, len))) {
      t->sink_refused = true;
      return CURL_WRITEFUNC_ERROR;
    }
    ++t->chunks;
    // Taken after the sink returns, so time the sink itself spends does not count against
    // between_chunks.
    t->last_chunk_at = std::chrono::steady_clock::now();
    return len;
  }
  // A body kept in memory is capped: a reply that never ends must not take
  // the program's memory with it (streamed downloads go to their sink).
  if (len > reply_body_cap_of(*t->request) - t->body.size()) {
    // The test subtracts the size held, which stays within the cap, so it cannot wrap as a sum
    // could. With a cap of 100 and 90 bytes held, a chunk of 10 fits and one of 11 ends the
    // transfer.
    t->body_too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(data, len);
  return len;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto written = t->request->body_source(buffer, size * n);
  if (!written.ok()) {
    // Kept here because curl's own result would just say that a callback aborted; perform_hop
    // reports this text instead.
    t->source_error = written.error();
    return CURL_READFUNC_ABORT;
  }
  // Keeps the count within the buffer curl offered. A count of 0 tells curl that the body has
  // ended.
  return std::min(*written, size * n);
}

// The argument is the part inside the caller's Request, which therefore has to stay in place until
// the transfer is over.
std::size_t on_part_read(char* buffer, std::size_t size, std::size_t n, void* arg) {
  const auto* part = static_cast<const MultipartPart*>(arg);
  const std::size_t got = part->source(buffer, size * n);
  return got == kSourceFailed ? CURL_READFUNC_ABORT : got;
}

// A result other than 0 makes curl abort the transfer. Since curl also calls this during name
// lookup and connecting, a stop takes effect there too.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->stop.stop_requested() || t->program_stop.stop_requested()) return 1;
  if (t->request->on_progress) {
    Progress p;
    p.downloaded = static_cast<std::uint64_t>(dlnow);
    p.download_total = static_cast<std::uint64_t>(dltotal);
    p.uploaded = static_cast<std::uint64_t>(ulnow);
    p.upload_total = static_cast<std::uint64_t>(ultotal);
    t->request->on_progress(p);
  }
  return 0;
}

// Failure::Other is the starting value; callers that know the cause overwrite it.
Reply no_reply(std::string error, bool cancelled = false) {
  Reply r;
  r.outcome = Outcome::NoReply;
  r.error = std::move(error);
  r.cancelled = cancelled;
  r.failure = Reply::Failure::Other;
  return r;
}

using SteadyPoint = std::chrono::steady_clock::time_point;

// The stream limit that applies now: when it ends and which it is.
std::pair<SteadyPoint, Reply::Deadline> current_limit(const Transfer& t,
                                                      const Request::StreamLimits& limits,
                                                      SteadyPoint started) {
  // The head and the first chunk share one end, counted from the start of the whole request: with
  // first_bytes at 5000 ms and a head after 3000 ms, the first chunk is due at 5000, not 8000. A
  // refusal gets its own time from its head, and later chunks count from the end of the previous
  // one's handling.
  if (!t.headers_done) return {started + limits.first_bytes, Reply::Deadline::Head};
  if (!t.success_status()) return {t.head_at + limits.refusal_body, Reply::Deadline::RefusalBody};
  if (t.chunks == 0) return {started + limits.first_bytes, Reply::Deadline::FirstChunk};
  return {t.last_chunk_at + limits.between_chunks, Reply::Deadline::NextChunk};
}

std::string deadline_text(Reply::Deadline d, const Request::StreamLimits& limits) {
  const auto ms = [](Millis m) { return std::to_string(m.count()) + " ms"; };
  switch (d) {
    case Reply::Deadline::Head:
      return "no reply within " + ms(limits.first_bytes);
    case Reply::Deadline::FirstChunk:
      return "no reply body within " + ms(limits.first_bytes);
    case Reply::Deadline::NextChunk:
      return "the reply body stalled for " + ms(limits.between_chunks);
    case Reply::Deadline::RefusalBody:
      return "the reply body took longer than " + ms(limits.refusal_body);
    case Reply::Deadline::None:
      break;
  }
  return "";
}

// The reply is filled in for a redirect as well, so that send can return it when it decides not to
// follow.
struct HopResult {
  Reply reply;
  std::string redirect_url;  // set when the reply is a redirect with a target
};

// Sends one request without following redirects.
HopResult perform_hop(const Request& req, const std::string& method, const std::string& url,
                      bool send_body, const std::vector<Header>& headers,
                      std::optional<Millis> connect_timeout, std::optional<Millis> total,
                      SteadyPoint started) {
  HopResult out;
  // Locals go in reverse order, so the multi handle, the header list and the form declared below
  // are released before the easy handle they were used with.
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    out.reply = no_reply("could not start a transfer");
    return out;
  }
  CURL* c = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.request = &req;
  // Copied once per hop, so the callbacks and the loop watch the same token even if the program
  // sets another meanwhile.
  t.program_stop = current_program_stop();

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Paths are built by us with each outside value encoded as one segment;
  // folding "/../" here would change which endpoint is asked.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which would be unsafe with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Redirects are left to Client::send, which checks the target and drops sensitive headers before
  // the next hop.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Plain http stays enabled for loopback addresses; is_permitted_url decides about it before a
  // hop starts.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The first option checks the chain up to a known authority, the second, with 2, that the
  // certificate names this host. Either one alone would accept a certificate meant for someone
  // else or signed by anyone.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Copied by the library before the lock is let go.
  if (std::lock_guard lock(test_authority_mu()); test_authority()) {
    // The lock named in the if statement lasts through this block, so the text cannot change
    // during the copy. The blob replaces the default authority file for this handle.
    curl_blob blob{test_authority()->data(), test_authority()->size(), CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this line on_progress would not run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (connect_timeout)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout->count()));
  // To curl a timeout of 0 means no limit, hence at least 1 ms.
  if (total)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(total->count())));

  HeaderList list;
  for (const Header& h : headers) {
    // May hold the token; the list has its own copy after append, so this one is wiped whether or
    // not that succeeded.
    std::string line = h.name + ": " + h.value;
    const bool ok = list.append(line);
    wipe(line);
    if (!ok) {
      out.reply = no_reply("could not build the request headers");
      return out;
    }
  }
  // No "Expect: 100-continue" round trip before bodies.
  list.append("Expect:");

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (method == "HEAD") {
    // Tells curl not to wait for a body, since a HEAD reply may announce a length and send none.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (send_body && !req.multipart.empty()) {
    mime.reset(curl_mime_init(c));
    for (const MultipartPart& p : req.multipart) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, p.name.c_str());
      // A source wins over a file, and a file over the data held in the part.
      if (p.source) {
        // The null after the reader is the seek function: the part cannot be rewound, which is
        // also why send does not repeat a streamed body on 307 or 308. on_part_read turns the
        // pointer back to const.
        curl_mime_data_cb(part, static_cast<curl_off_t>(p.source_size), on_part_read, nullptr,
                          nullptr, const_cast<MultipartPart*>(&p));
      } else if (p.file) {
        if (curl_mime_filedata(part, p.file->c_str()) != CURLE_OK) {
          out.reply = no_reply("could not read " + p.file->string());
          return out;
        }
      } else {
        curl_mime_data(part, p.data.data(), p.data.size());
      }
      // A file part carries its own base name unless told otherwise.
      if (!p.filename.empty())
        curl_mime_filename(part, p.filename.c_str());
      else if (p.file)
        curl_mime_filename(part, nullptr);
      if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    // A form makes curl send a POST; another method replaces just the word in the request line.
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (send_body && req.body_source) {
    t.streamed_body = true;
    curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    // An upload is a PUT to curl, so no method name has to be set.
    if (method == "PUT") {
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      if (req.body_size)
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*req.body_size));
    } else {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // A size of -1 means unknown; the chunked header below then marks where the body ends.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       req.body_size ? static_cast<curl_off_t>(*req.body_size) : curl_off_t{-1});
      if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (!req.body_size) list.append("Transfer-Encoding: chunked");
  } else if (send_body && req.body) {
    // The explicit size lets the body contain zero bytes. curl does not copy the data given next,
    // so req.body must live through the transfer.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // Set after the last append: curl keeps the pointer and makes no copy, and the first append to
  // an empty list changes its head.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  CURLcode result = CURLE_OK;
  bool cancelled = false;
  Reply::Deadline passed = Reply::Deadline::None;
  {
    curl_multi_add_handle(multi.get(), c);
    CURLM* m = multi.get();
    // Wakes the poll below from the stopping thread; curl_multi_wakeup is meant for calls from
    // other threads. Both callbacks are registered before the first stop check, so a stop is
    // caught by one or the other, and they end with this block, while the multi handle still
    // exists.
    std::stop_callback wake(req.stop, [m] { curl_multi_wakeup(m); });
    std::stop_callback wake_at_quit(t.program_stop, [m] { curl_multi_wakeup(m); });
    // Stopped already: nothing goes out.
    int running = req.stop.stop_requested() || t.program_stop.stop_requested() ? 0 : 1;
    cancelled = running == 0;
    while (running) {
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      // Tested before the stop, so a transfer that has just finished keeps its result even if a
      // stop arrived in the same round.
      if (!running) break;
      if (req.stop.stop_requested() || t.program_stop.stop_requested()) {
        cancelled = true;
        break;
      }
      // Without a nearer limit the loop wakes at least once a second and looks at the stop tokens
      // again.
      int wait_ms = 1000;
      if (req.stream_limits) {
        const auto [until, which] = current_limit(t, *req.stream_limits, started);
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
          passed = which;
          break;
        }
        // Rounded up, because 0.4 ms cut to 0 would make the poll return at once and the loop spin
        // until the limit.
        const auto left = std::chrono::ceil<Millis>(until - now).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left, 1, 1000));
      }
      curl_multi_poll(m, nullptr, 0, wait_ms, nullptr);
    }
    int left = 0;
    // The multi handle holds one transfer, so the finished message can be about no other.
    while (CURLMsg* msg = curl_multi_info_read(m, &left))
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    curl_multi_remove_handle(m, c);
  }
  // on_read aborts with this same code when its source fails, so the code counts as a cancel just
  // when a stop was requested.
  if (result == CURLE_ABORTED_BY_CALLBACK &&
      (req.stop.stop_requested() || t.program_stop.stop_requested()))
    cancelled = true;

  // The buffer has the detail, such as the host that failed; when curl left it empty, the general
  // text for the code is used.
  std::string error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
  // The order of these checks ranks the causes: a cancel first, then the body source's own error,
  // then a passed stream limit, and curl's result last.
  if (cancelled) {
    out.reply = no_reply("request cancelled", true);
    return out;
  }
  if (t.source_error) {
    out.reply = no_reply(*t.source_error);
    out.reply.failure = Reply::Failure::Send;
    return out;
  }
  if (passed != Reply::Deadline::None) {
    Reply& r = out.reply;
    r = no_reply(deadline_text(passed, *req.stream_limits));
    r.failure = Reply::Failure::Timeout;
    r.deadline = passed;
    r.url = url;
    // Past the head the status is known, so the caller gets it with the headers and the part of
    // the body kept so far.
    if (passed != Reply::Deadline::Head) {
      r.outcome = Outcome::BadBody;
      r.status = t.status;
      r.headers = std::move(t.headers);
      r.body = std::move(t.body);
    }
    return out;
  }
  Reply& r = out.reply;
  // Points into the easy handle's memory, so it is copied into r.url before the handle goes.
  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  r.url = effective ? effective : url;
  if (result != CURLE_OK || !t.headers_done) {
    // Groups curl's codes by the stage that failed. A refusal in on_header or on_body arrives as
    // CURLE_WRITE_ERROR and so counts as Body; a code not listed counts as Body once the head is
    // complete.
    const Reply::Failure failure = [&] {
      switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
          return Reply::Failure::Timeout;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
          return Reply::Failure::Connect;
        case CURLE_SEND_ERROR:
        case CURLE_READ_ERROR:
          return Reply::Failure::Send;
        case CURLE_RECV_ERROR:
        case CURLE_WRITE_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_CONTENT_ENCODING:
          return Reply::Failure::Body;
        default:
          return t.headers_done ? Reply::Failure::Body : Reply::Failure::Other;
      }
    }();
    // Without a complete head there is no status to report, so the half-filled reply is replaced.
    if (!t.headers_done) {
      out.reply = no_reply(result == CURLE_OK ? "the reply ended before its headers" : error);
      out.reply.failure = failure;
      return out;
    }
    r.outcome = Outcome::BadBody;
    r.failure = failure;
    // Names the callback's reason, which curl's text for a write error would not tell.
    r.error = t.announced_too_large
                  ? "the reply announces " + std::to_string(*t.announced_too_large) +
                        " bytes, more than " + std::to_string(*req.max_content_length)
              : t.head_refused ? "the reply was refused at its head"
              : t.sink_refused ? "the reply body was refused"
              : t.body_too_large
                  ? "the reply body is larger than " + std::to_string(reply_body_cap_of(req)) +
                        " bytes"
                  : error;
  } else {
    r.outcome = Outcome::Complete;
  }
  r.status = t.status;
  r.headers = std::move(t.headers);
  r.body = std::move(t.body);
  // The part collected is dropped, so it cannot be taken for a complete answer; status and headers
  // stay.
  if (t.body_too_large) r.body.clear();
  if (r.outcome == Outcome::Complete && is_redirect_status(r.status)) {
    // With following turned off, curl still works out the absolute target from Location and the
    // current address. No target leaves redirect_url empty, and send returns the reply as it is.
    char* target = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
    if (target) out.redirect_url = target;
  }
  return out;
}

}  // namespace

// Ignores the case of the name and returns the first match when a header is repeated.
std::optional<std::string> Reply::header(std::string_view name) const {
  const std::string want = text::ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (text::ascii_lower(k) == want) return v;
  return std::nullopt;
}

bool is_safe_header_value(std::string_view value) {
  // A line break would let the value start a header line of its own, and a zero byte would cut it
  // short in c_str(). The length 3 is given because the set contains a zero byte itself.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Header bearer_header(std::string_view token) {
  // Built in place: a temporary copy of the token would be freed unwiped.
  Header h{"Authorization", {}, true};
  // 7 is the length of "Bearer ". With the room reserved, the appends do not move the text and
  // leave no old buffer holding the token.
  h.value.reserve(7 + token.size());
  h.value.append("Bearer ").append(token);
  return h;
}

std::optional<UrlOrigin> url_origin(std::string_view url) {
  if (!curl_ready()) return std::nullopt;
  // c_str() would end at the zero byte, so curl would judge a shorter address than the one given.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  CURLU* h = curl_url();
  if (!h) return std::nullopt;
  std::optional<UrlOrigin> out;
  const std::string text(url);
  if (curl_url_set(h, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      UrlOrigin o;
      o.scheme = text::ascii_lower(scheme);
      o.host = text::ascii_lower(host);
      // curl returns an IPv6 host in brackets; inet_pton in is_loopback_host needs "::1", not
      // "[::1]".
      if (o.host.size() >= 2 && o.host.front() == '[' && o.host.back() == ']')
        o.host = o.host.substr(1, o.host.size() - 2);
      o.port = std::atoi(port);
      out = o;
    }
    // Runs also when one of the reads failed; pointers not filled in are still null, which
    // curl_free accepts.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(h);
  return out;
}

bool is_loopback_host(std::string_view host) {
  const std::string h = text::ascii_lower(host);
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Depends on the build alone: true when the staging address built in is itself plain http on
// loopback. Worked out once and kept.
bool plain_loopback_http_allowed() {
  static const bool allowed = [] {
    auto o = url_origin(build::kStagingApiBase);
    return o && o->scheme == "http" && is_loopback_host(o->host);
  }();
  return allowed;
}

// Applies to hops that start after this call, in every client of the process, until
// forget_test_authority.
Status trust_test_authority(std::string ca_pem) {
  if (!plain_loopback_http_allowed())
    return err("a test certificate authority is refused in this build");
  std::lock_guard lock(test_authority_mu());
  test_authority() = std::move(ca_pem);
  return {};
}

// A hop copies the token when it starts, so one already running keeps the token it has.
void set_program_stop(std::stop_token stop) {
  std::lock_guard lock(program_stop_mu());
  program_stop_token() = std::move(stop);
}

void forget_test_authority() {
  std::lock_guard lock(test_authority_mu());
  test_authority().reset();
}

// https may go to any host; http needs both a loopback host and a build that allows it. An address
// that cannot be parsed is refused.
bool is_permitted_url(std::string_view url) {
  auto o = url_origin(url);
  if (!o || o->host.empty()) return false;
  if (o->scheme == "https") return true;
  return o->scheme == "http" && is_loopback_host(o->host) && plain_loopback_http_allowed();
}

ClientBuilder& ClientBuilder::default_header(std::string name, std::string value, bool sensitive) {
  client_.default_headers_.push_back(Header{std::move(name), std::move(value), sensitive});
  return *this;
}

ClientBuilder& ClientBuilder::connect_timeout(Millis limit) {
  client_.connect_timeout_ = limit;
  return *this;
}

ClientBuilder& ClientBuilder::timeout(Millis limit) {
  client_.timeout_ = limit;
  return *this;
}

// Header names and values are checked here, not when they are added. The client is returned as a
// copy, so the builder can be changed and used again.
Result<Client> ClientBuilder::build() const {
  if (!curl_ready()) return err("the HTTP library could not be started");
  for (const Header& h : client_.default_headers_) {
    if (!is_valid_header_name(h.name)) return err("invalid header name \"" + h.name + "\"");
    if (!is_safe_header_value(h.value)) return err("invalid value for header " + h.name);
  }
  return client_;
}

Reply Client::send(const Request& request) const {
  if (!curl_ready()) return no_reply("the HTTP library could not be started");

  // Request headers replace defaults of the same name.
  std::vector<Header> headers;
  for (const Header& d : default_headers_) {
    const std::string n = text::ascii_lower(d.name);
    const bool overridden =
        std::any_of(request.headers.begin(), request.headers.end(),
                    [&](const Header& h) { return text::ascii_lower(h.name) == n; });
    if (!overridden) headers.push_back(d);
  }
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  // The defaults passed this check in build(), but the request's own headers are seen here for the
  // first time.
  for (const Header& h : headers) {
    if (!is_valid_header_name(h.name)) return no_reply("invalid header name \"" + h.name + "\"");
    if (!is_safe_header_value(h.value)) return no_reply("invalid value for header " + h.name);
  }
  // Declared after headers and so destroyed before it, while the values still exist. This covers
  // each return below.
  struct Wiper {
    std::vector<Header>& hs;
    ~Wiper() {
      for (Header& h : hs)
        if (h.sensitive) wipe(h.value);
    }
  } wiper{headers};

  const auto first_origin = url_origin(request.url);
  if (!first_origin || first_origin->host.empty()) return no_reply("invalid address");
  if (!is_permitted_url(request.url))
    return no_reply("refused to send a request over plain http to " + first_origin->host);

  const auto connect = request.connect_timeout ? request.connect_timeout : connect_timeout_;
  const auto total = request.timeout ? request.timeout : timeout_;
  // Taken once for the whole chain, so redirects do not extend the time: with a timeout of 10 s
  // and 4 s spent on the first hop, the second gets 6 s.
  const auto started = std::chrono::steady_clock::now();

  std::string method = request.method;
  std::string url = request.url;
  bool send_body = true;
  bool dropped_sensitive = false;
  for (int hop = 0;; ++hop) {
    std::optional<Millis> remaining = total;
    if (total) {
      auto spent = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - started);
      if (spent >= *total) {
        Reply r = no_reply("Operation timed out");
        r.failure = Reply::Failure::Timeout;
        return r;
      }
      remaining = *total - spent;
    }
    HopResult hr =
        perform_hop(request, method, url, send_body, headers, connect, remaining, started);
    if (hr.redirect_url.empty()) return std::move(hr.reply);

    const int status = hr.reply.status;
    if (hop + 1 > kMaxRedirects) return no_reply("too many redirects");
    // The target comes from the server, so it is checked for line breaks and zero bytes before it
    // is parsed or used.
    if (!is_safe_header_value(hr.redirect_url)) return no_reply("refused a malformed redirect");
    auto next = url_origin(hr.redirect_url);
    if (!next || !is_permitted_url(hr.redirect_url))
      return no_reply("refused a redirect to a non-https address");
    // A streamed body cannot be sent twice.
    const bool resend_body = status == 307 || status == 308;
    const bool streamed =
        request.body_source || std::any_of(request.multipart.begin(), request.multipart.end(),
                                           [](const MultipartPart& p) { return bool(p.source); });
    // The caller gets the 307 or 308 reply itself, with an empty body because on_body discarded
    // it.
    if (resend_body && streamed && send_body) return std::move(hr.reply);
    // 303 turns each method but HEAD into a GET, while 301 and 302 do so for POST. send_body then
    // stays false for the rest of the chain, so a later 307 can be followed even if the first body
    // was streamed.
    if (!resend_body && method != "HEAD" && (status == 303 || method == "POST")) {
      method = "GET";
      send_body = false;
    }
    // Compared with the first origin, not the previous hop. Once dropped, the sensitive headers
    // stay away even if a later redirect leads back.
    if (!dropped_sensitive && !(*next == *first_origin)) {
      dropped_sensitive = true;
      for (Header& h : headers)
        if (h.sensitive) wipe(h.value);
      // Runs after the wipe, because erasing would free the values with their text still in
      // memory.
      std::erase_if(headers, [](const Header& h) { return h.sensitive; });
    }
    url = hr.redirect_url;
  }
}

}  // namespace tv::http
