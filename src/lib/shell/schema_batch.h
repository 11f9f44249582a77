#pragma once
// The start-up schema batch: four connection settings and the core tables with their indexes.
// setup_app runs it once per start on the shared connection, as one multi-statement execution.
// Tables used by only one part of the core are created by that code right before use.

namespace lk::shell {

extern const char* const kSchemaBatch;

}  // namespace lk::shell
