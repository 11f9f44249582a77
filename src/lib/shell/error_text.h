#pragma once
// The three conversions that give the failures met most often their one display text: a
// database error, a JSON reading or writing error, and a poisoned lock. They add nothing around
// the text; a caller that needs context puts it into its own message.

#include <string>

#include "platform/base/result.h"

namespace lk::shell {

std::string sql_error_text(Error error);
std::string json_error_text(Error error);
// For the failure of a lock attempt on a poisoned Guarded: "poisoned lock: another task failed
// inside". The Guarded stays poisoned.
std::string poisoned_lock_text(Error error);
// The same text as the setup hook's error value.
Error setup_lock_error();

}  // namespace lk::shell
