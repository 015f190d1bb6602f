// The message boxes that the window and its charts show.
#pragma once

#include <exception>

// The application's handler for an exception that left a command: its
// message in a box over the active window.
void ShowException(const std::exception& E);
