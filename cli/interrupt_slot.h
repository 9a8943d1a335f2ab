// The watch that an OS's interrupt handler reaches when the OS hands the handler no context (the
// Windows console calls its Ctrl+C handler on a thread of its own). The watch registers here and
// the handler notifies through here, both under one lock, so a handler never touches a watch
// that is being destroyed: Unregister waits for a handler in flight, and a handler that comes
// later finds nothing. Portable; the OS file keeps one instance.
#pragma once

#include <mutex>

namespace tavrel::cli {

class InterruptSlot {
 public:
  // Called with the registered context and the signal, under the slot's lock: it must return
  // quickly and must not call back into the slot.
  using Deliver = void (*)(void* context, int signal);

  InterruptSlot() = default;
  InterruptSlot(const InterruptSlot&) = delete;
  InterruptSlot& operator=(const InterruptSlot&) = delete;

  // From now on Notify hands signals to deliver(context, ...), in place of any earlier watch.
  void Register(Deliver deliver, void* context);
  // Returns once no Notify for context is running; later ones find nothing. Does nothing when
  // another context has registered since.
  void Unregister(const void* context);
  // Hands the signal to the registered watch; false when none is registered.
  bool Notify(int signal);

 private:
  std::mutex mutex_;
  Deliver deliver_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace tavrel::cli
