/*
 * Keeps a per-thread chain of abort scopes, each remembering the one before it, so WaitAborted
 * asks only the newest.
 */
#include "serial/platform/wait_abort.h"

#include <utility>

namespace tavrel::serial::platform {
namespace {

thread_local const AbortScope* innermost = nullptr;

}  // namespace

AbortScope::AbortScope(std::function<bool()> aborted)
    : aborted_(std::move(aborted)), outer_(innermost) {
  innermost = this;
}

AbortScope::~AbortScope() { innermost = outer_; }

bool WaitAborted() { return innermost != nullptr && innermost->Aborted(); }

}  // namespace tavrel::serial::platform
