// Something the user is in the middle of (a dictation, a call), as a part
// that must not cut it off asks it: the update checks restart only when
// nothing is busy.
#pragma once

namespace tv {

class UserActivity {
 public:
  virtual ~UserActivity() = default;
  // Main thread or any worker; must not block.
  virtual bool busy() const = 0;
};

}  // namespace tv
