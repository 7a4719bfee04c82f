// The formatter that every way of printing shares: %s, %d, %c and %%.
#pragma once

#include <stdarg.h>

// Receives the formatted text one character at a time.
typedef void (*FormatSink)(void* context, char c);

void format_to(FormatSink sink, void* context, const char* format, va_list values);
