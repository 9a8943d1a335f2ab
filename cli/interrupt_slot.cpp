/*
 * Each method holds the one mutex, so a delivery in Notify and the clearing in Unregister never
 * overlap.
 */
#include "cli/interrupt_slot.h"

namespace tavrel::cli {

void InterruptSlot::Register(Deliver deliver, void* context) {
  std::lock_guard<std::mutex> guard(mutex_);
  deliver_ = deliver;
  context_ = context;
}

void InterruptSlot::Unregister(const void* context) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Only the registered context clears the slot, so a late Unregister cannot remove a newer watch.
  if (context_ != context) return;
  deliver_ = nullptr;
  context_ = nullptr;
}

bool InterruptSlot::Notify(int signal) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (deliver_ == nullptr) return false;
  deliver_(context_, signal);
  return true;
}

}  // namespace tavrel::cli
