/*
 * Holds the process-wide assertion hook, a single global error-message slot and small logging
 * helpers. VShowAssert counts every failure, even when reporting is off through g_bAsserts. It
 * logs the failure with the source file cut down to its project-relative name. Logger forwards
 * text to the context's logging. LogSafe and ReplaceControlCharacters replace control characters
 * with '?', so text cannot break or inject log lines. SetError, ClearError and GetError share one
 * static 1024-byte buffer.
 */
#include "Engine/VantorLog.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "Engine/VantorContext.h"
#include "Engine/VantorLogText.h"

// When false, assertion failures are still counted but not logged.
bool g_bAsserts = true;

namespace
{

// Relaxed ordering is enough because the value is only a counter and orders no other memory.
std::atomic<uint32_t> g_uAssertFailures{0};
char g_szError[1024];

// "/home/x/project/src/Engine/BaseObject.cpp" -> "src/Engine/BaseObject"
std::string SourceName(const char* file)
{
	std::string path = file ? file : "";
	// The roots are tried in list order, and the last occurrence of the first matching root is
	// used. Example: "/a/src/x/tests/y.cpp" matches "/src/" and becomes "src/x/tests/y".
	for (const char* root : {"/src/", "/Server/", "/tools/", "/tests/"})
	{
		size_t uAt = path.rfind(root);
		if (uAt != std::string::npos)
		{
			path.erase(0, uAt + 1);
			break;
		}
	}
	size_t uDot = path.rfind('.');
	// The extension is stripped only when the last dot lies in the final path component, so
	// "src/a.b/c" keeps its dot.
	if (uDot != std::string::npos && path.find('/', uDot) == std::string::npos)
		path.erase(uDot);
	return path;
}

} // namespace

void VShowAssert(const char* expression, const char* file, const char* function, int line)
{
	g_uAssertFailures.fetch_add(1, std::memory_order_relaxed);
	if (!g_bAsserts)
		return;
	Vantor3D::Context::LogError("Assertion failed!\n\nFile: %s\nFunction: %s\nLine: %d\n\nExpression: %s",
		SourceName(file).c_str(), function, line, expression);
}

uint32_t VGetAssertFailureCount()
{
	return g_uAssertFailures.load(std::memory_order_relaxed);
}

namespace Vantor3D
{

void Logger::Log(eLogType type, const char* text)
{
	// The text is passed through "%s" so that any '%' in it is printed, not read as a format.
	Context::LogMessage(type, "%s", text);
}

void Logger::LogFormatted(eLogType type, const char* format, ...)
{
	char szBuffer[4096];
	va_list args;
	va_start(args, format);
	vsnprintf(szBuffer, sizeof(szBuffer), format, args);
	va_end(args);
	Log(type, szBuffer);
}

namespace
{

bool IsControlCharacter(unsigned char c, bool bKeepLineFeeds)
{
	// Tab is always kept and LF only on request. Every other byte below 0x20, and DEL, counts as a
	// control character.
	if (c == '\t' || (c == '\n' && bKeepLineFeeds))
		return false;
	return c < 0x20 || c == 0x7F;
}

} // namespace

std::string LogSafe(std::string_view text)
{
	std::string safe(text);
	for (char& c : safe)
	{
		if (IsControlCharacter(static_cast<unsigned char>(c), false))
			c = '?';
	}
	return safe;
}

void ReplaceControlCharacters(char* text, bool bKeepLineFeeds)
{
	if (!text)
		return;
	for (char* p = text; *p; ++p)
	{
		if (IsControlCharacter(static_cast<unsigned char>(*p), bKeepLineFeeds))
			*p = '?';
	}
}

void SetError(const char* format, ...)
{
	char szBuffer[4096];
	va_list args;
	va_start(args, format);
	vsnprintf(szBuffer, sizeof(szBuffer), format, args);
	va_end(args);
	// At most 1023 bytes are copied, leaving room for the terminator, so longer messages are
	// truncated.
	size_t uLength = strnlen(szBuffer, sizeof(g_szError) - 1);
	memcpy(g_szError, szBuffer, uLength);
	g_szError[uLength] = '\0';
}

void ClearError()
{
	g_szError[0] = '\0';
}

const char* GetError()
{
	return g_szError;
}

} // namespace Vantor3D
