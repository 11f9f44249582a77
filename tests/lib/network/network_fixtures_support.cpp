// The scripted renderer, the text checker and the helper-program launcher, compiled into this
// test executable.
#include "fixtures/renderer/scripted_renderer.cpp"
#include "fixtures/language_tool/text_checker.cpp"
#include "fixtures/http/child_process.cpp"
