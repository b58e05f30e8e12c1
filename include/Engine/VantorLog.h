// Logging and assertion reports of the engine: every message of the program goes
// through these functions, which print a coloured console line and append the
// prefixed, time-stamped line to the file log.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Vantor3D
{

enum eLogType
{
	LOGTYPE_NONE = 0,
	LOGTYPE_VERBOSE = 1,
	LOGTYPE_DEBUG = 2,
	LOGTYPE_INFO = 3,
	LOGTYPE_WARN = 4,
	LOGTYPE_ERROR = 5,
	LOGTYPE_CRITICAL = 6,
};

// Receives log lines without knowing where they end up; the base forwards to the context.
class Logger
{
public:
	virtual ~Logger() = default;
	virtual void Log(eLogType type, const char* text);
	void LogFormatted(eLogType type, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// Observes every message after it has been printed (remote console, tests).
class ILogSink
{
public:
	virtual ~ILogSink() = default;
	virtual void OnLogMessage(eLogType type, const char* text) = 0;
};

// Global error text for lower layers; at most 1023 characters are kept.
void SetError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Empties the text without formatting; every native call starts with it.
void ClearError();
const char* GetError();

} // namespace Vantor3D

// Assertion reports. The check stays in the code; the report is only produced
// while g_bAsserts is true. Execution continues in either case.
extern bool g_bAsserts;
void VShowAssert(const char* expression, const char* file, const char* function, int line);
// Number of failed checks since start, counted whether or not reports are on.
uint32_t VGetAssertFailureCount();

#define VASSERT(expr) \
	((expr) ? (void)0 : VShowAssert(#expr, __FILE__, __PRETTY_FUNCTION__, __LINE__))
