// A value or an error: the return shape of every fallible operation.
//
// An error is a sentence and a code. The sentence is what users and pages
// see (and what tests compare); the code is what callers branch on, never
// the sentence. `err(message)` makes an error no caller tells apart.
//
// Early return: `TV_TRY(expr);` returns the error of a failed Status or
// Result from the enclosing function (whose Result type may differ).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace tv {

enum class ErrorCode : std::uint8_t {
  Failed,    // no kind a caller tells apart: the message says it all
  NotFound,  // the thing asked for does not exist
  // A request to the service:
  CloudNotAvailable,  // "not available on the server yet" (404, 503)
  SignedOut,          // "signed out" (401)
  Network,            // "network: {}": no answer
  ServerAnswered,     // "server answered {}": another status
  UnexpectedAnswer,   // "unexpected answer: {}": a 2xx that could not be read
  // The page bridge:
  UnknownCommand,  // the command is not in this version (not found, or not wired yet)
  NotAllowed,      // the calling page may not use the operation
  // Work the user started:
  Cancelled,           // stopped on request before it finished
  AlreadyStarting,     // a call is being started already
  NoRecordingSession,  // a stop with no recording running
  TooShort,            // the recording stopped before it was long enough
  NoAudioSamples,      // the microphone opened but never delivered audio
};

// Every code, in declaration order, and the name a page reads it by
// ("failed", "not_found", "unknown_command", ...).
inline constexpr ErrorCode kErrorCodes[] = {
    ErrorCode::Failed,           ErrorCode::NotFound,        ErrorCode::CloudNotAvailable,
    ErrorCode::SignedOut,        ErrorCode::Network,         ErrorCode::ServerAnswered,
    ErrorCode::UnexpectedAnswer, ErrorCode::UnknownCommand,  ErrorCode::NotAllowed,
    ErrorCode::Cancelled,        ErrorCode::AlreadyStarting, ErrorCode::NoRecordingSession,
    ErrorCode::TooShort,         ErrorCode::NoAudioSamples,
};
constexpr const char* code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::Failed:
      return "failed";
    case ErrorCode::NotFound:
      return "not_found";
    case ErrorCode::CloudNotAvailable:
      return "cloud_not_available";
    case ErrorCode::SignedOut:
      return "signed_out";
    case ErrorCode::Network:
      return "network";
    case ErrorCode::ServerAnswered:
      return "server_answered";
    case ErrorCode::UnexpectedAnswer:
      return "unexpected_answer";
    case ErrorCode::UnknownCommand:
      return "unknown_command";
    case ErrorCode::NotAllowed:
      return "not_allowed";
    case ErrorCode::Cancelled:
      return "cancelled";
    case ErrorCode::AlreadyStarting:
      return "already_starting";
    case ErrorCode::NoRecordingSession:
      return "no_recording_session";
    case ErrorCode::TooShort:
      return "too_short";
    case ErrorCode::NoAudioSamples:
      return "no_audio_samples";
  }
  return "failed";
}

struct Error {
  ErrorCode code = ErrorCode::Failed;
  std::string message;
  // The status a service answered with (ServerAnswered), else 0.
  std::uint16_t status = 0;
  bool operator==(const Error&) const = default;
};

inline Error err(std::string message) { return Error{ErrorCode::Failed, std::move(message)}; }
inline Error err(ErrorCode code, std::string message) { return Error{code, std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The error's message and code (only when failed).
  const std::string& error() const { return std::get<1>(v_).message; }
  ErrorCode code() const { return std::get<1>(v_).code; }
  const Error& failure() const { return std::get<1>(v_); }
  Error take_error() && { return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  ErrorCode code() const { return error_.code; }
  const Error& failure() const { return error_; }
  Error take_error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tv

#define TV_TRY(expr)                                   \
  do {                                                 \
    if (auto tv_try_result_ = (expr); !tv_try_result_) \
      return std::move(tv_try_result_).take_error();   \
  } while (false)
