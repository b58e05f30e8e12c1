/*
 * Holds the engine context: a file system, numbered object slots, a user-agent string and a file
 * log, plus logging shared by every context. Each message is formatted and stripped of one
 * trailing newline and of control characters. It then goes to the current global context's file
 * log, to stdout with a colour for its level, and to every registered sink under a mutex.
 */
#include "Engine/VantorContext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "Engine/VantorFileSystem.h"
#include "Engine/VantorLogText.h"

namespace Vantor3D
{

// Global pointers; a context clears the context entry when it is destroyed, if it is the current
// one.
tVGlobal VGlobal = {nullptr, nullptr};

namespace
{

// Indexed by log type from none to critical; LogMessageV clamps out-of-range types to info first.
const char* const g_szColours[] = {
	"\033[32;1m", // none
	"\033[32;1m", // verbose
	"\033[32;1m", // debug
	"\033[32;1m", // info
	"\033[33;1m", // warn
	"\033[31;1m", // error
	"\033[37;41m", // critical
};

std::mutex g_SinkMutex;
std::vector<ILogSink*> g_Sinks;

} // namespace

Context::Context()
	: m_pFileSystem(new CFileSystem)
{
}

Context::~Context()
{
	// Held objects are released before the file system is deleted.
	for (Strong<CBaseObject>& object : m_Objects)
		object = nullptr;
	delete m_pFileSystem;
	m_pFileSystem = nullptr;
	if (VGlobal.m_pContext == this)
		VGlobal.m_pContext = nullptr;
	// m_FileLog closes with its end banner as the last member to go.
}

void Context::Log(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	LogMessageV(LOGTYPE_INFO, format, args);
	va_end(args);
}

void Context::LogWarn(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	LogMessageV(LOGTYPE_WARN, format, args);
	va_end(args);
}

void Context::LogError(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	LogMessageV(LOGTYPE_ERROR, format, args);
	va_end(args);
}

void Context::LogMessage(eLogType type, const char* format, ...)
{
	va_list args;
	va_start(args, format);
	LogMessageV(type, format, args);
	va_end(args);
}

void Context::LogMessageV(eLogType type, const char* format, va_list args)
{
	// Clamping keeps the colour table index in range.
	if (type < LOGTYPE_NONE || type > LOGTYPE_CRITICAL)
		type = LOGTYPE_INFO;

	char szBuffer[4096];
	// Longer messages are cut to 4095 characters.
	vsnprintf(szBuffer, sizeof(szBuffer), format, args);
	size_t uLength = strlen(szBuffer);
	if (uLength > 0 && szBuffer[uLength - 1] == '\n')
		szBuffer[--uLength] = '\0';
	ReplaceControlCharacters(szBuffer, true);

	if (Context* pContext = VGlobal.m_pContext)
		pContext->m_FileLog.WriteToLog(type, szBuffer);

	// One write per line so that lines from two threads do not interleave.
	char szLine[4096 + 32];
	// The 32 extra bytes hold the colour code, the reset code and the newline.
	int iLength = snprintf(szLine, sizeof(szLine), "%s%s\033[0;0m\n", g_szColours[type], szBuffer);
	if (iLength > 0)
	{
		// Capped because snprintf reports the untruncated length.
		fwrite(szLine, 1, std::min(static_cast<size_t>(iLength), sizeof(szLine) - 1), stdout);
		fflush(stdout);
	}

	// Sinks are called with the mutex held and std::mutex is not recursive, so OnLogMessage must
	// not log or add or remove sinks.
	std::lock_guard<std::mutex> lock(g_SinkMutex);
	for (ILogSink* pSink : g_Sinks)
		pSink->OnLogMessage(type, szBuffer);
}

void Context::AddLogSink(ILogSink* pSink)
{
	std::lock_guard<std::mutex> lock(g_SinkMutex);
	g_Sinks.push_back(pSink);
}

void Context::RemoveLogSink(ILogSink* pSink)
{
	std::lock_guard<std::mutex> lock(g_SinkMutex);
	// Removes every registration of the sink.
	g_Sinks.erase(std::remove(g_Sinks.begin(), g_Sinks.end(), pSink), g_Sinks.end());
}

void Context::AddUserAgent(const char* text)
{
	if (!text)
		return;
	// Parts are joined by a single space.
	if (!m_UserAgent.empty())
		m_UserAgent += ' ';
	m_UserAgent += text;
}

void Context::SetObject(size_t index, CBaseObject* pObject)
{
	// Out-of-range indices are ignored when setting and give null when getting.
	if (index < OBJECT_SLOTS)
		m_Objects[index] = pObject;
}

CBaseObject* Context::GetObject(size_t index) const
{
	return index < OBJECT_SLOTS ? m_Objects[index].GetPointer() : nullptr;
}

} // namespace Vantor3D
