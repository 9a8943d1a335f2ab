// A caller's way to cut short the waits of a device call on its own thread that may take long: a
// network port's name lookup, connection and RFC 2217 agreement, and its waits for the server's
// answers. Such waits poll WaitAborted() every few milliseconds and give up once it holds. The
// serial library puts a scope in force around its calls on a port whose owner gave it a check
// (SerialSetAbortCheck in serial.h). It is ambient rather than passed, so that the device
// operations (device.h) and the network open keep their signatures. Portable; no OS header.
#pragma once

#include <functional>

namespace tavrel::serial::platform {

// While it lives, WaitAborted() on this thread asks `aborted` (the scope made last wins; the one
// before comes back when it ends). An empty function aborts nothing.
class AbortScope {
 public:
  explicit AbortScope(std::function<bool()> aborted);
  ~AbortScope();
  AbortScope(const AbortScope&) = delete;
  AbortScope& operator=(const AbortScope&) = delete;

  bool Aborted() const { return aborted_ && aborted_(); }

 private:
  std::function<bool()> aborted_;
  const AbortScope* outer_;
};

// Whether the innermost scope on this thread says to give up; false without one.
bool WaitAborted();

}  // namespace tavrel::serial::platform
