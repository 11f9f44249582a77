/*
 * Both lock functions return the same fixed text, poisoned_lock_text ignoring its argument, while
 * the other two pass the error's message through unchanged.
 */
#include "lib/shell/error_text.h"

#include "platform/base/guarded.h"

namespace lk::shell {

std::string sql_error_text(Error error) { return std::string(error.message()); }

std::string json_error_text(Error error) { return std::string(error.message()); }

std::string poisoned_lock_text(Error) { return kPoisonedLockText; }

Error setup_lock_error() { return Error(kPoisonedLockText); }

}  // namespace lk::shell
