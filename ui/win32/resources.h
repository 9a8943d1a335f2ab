// Resource ids of the window program (shared by the resource script and the code).
#pragma once

#define kAppIconId 1
namespace tavrel::ui {}  // namespace tavrel::ui
