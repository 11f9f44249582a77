// The scripted renderer and the text checker, compiled into this test executable.
#include "fixtures/renderer/scripted_renderer.cpp"
#include "fixtures/language_tool/text_checker.cpp"
