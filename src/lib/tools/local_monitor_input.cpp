/*
 * Converts a JSON value to LocalMonitorInput through its json::Record specialisation.
 */
#include "lib/tools/local_monitor_input.h"

namespace lk::tools {

Result<LocalMonitorInput> local_monitor_input_from_value(const json::Value& value) {
    return json::from_value<LocalMonitorInput>(value);
}

}  // namespace lk::tools
