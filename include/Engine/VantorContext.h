// The engine's process-wide object: file system, user agent and file log.
#pragma once

#include <cstddef>
#include <string>

#include "Engine/VantorLog.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class Stream;
class CFileSystem;

class CFileLog
{
public:
	CFileLog();
	~CFileLog();
	CFileLog(const CFileLog&) = delete;
	CFileLog& operator=(const CFileLog&) = delete;

	// Opens (or creates) "<logPath>/ServerLog.log" through the file system, appends, and
	// prints the start banner. Without a file the log stays console-only.
	bool Start(CFileSystem* pFileSystem, const char* logPath);
	bool IsOpen() const { return !m_pStream.IsNull(); }

	void SetTimeStampFormat(const char* format);
	const char* GetTimeStampFormat() const { return m_szTimeStampFormat; }

	void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
	void WriteToLog(eLogType type, const char* text);

private:
	char m_szTimeStampFormat[64];
	Strong<Stream> m_pStream;
};

class Context
{
public:
	Context();
	~Context();
	Context(const Context&) = delete;
	Context& operator=(const Context&) = delete;

	static void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
	static void LogWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
	static void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
	static void LogMessage(eLogType type, const char* format, ...) __attribute__((format(printf, 2, 3)));
	static void LogMessageV(eLogType type, const char* format, va_list args);

	// Observers of every message (at most a few; the remote console and tests use it).
	static void AddLogSink(ILogSink* pSink);
	static void RemoveLogSink(ILogSink* pSink);

	CFileSystem* GetFileSystem() const { return m_pFileSystem; }
	CFileLog& GetFileLog() { return m_FileLog; }

	void AddUserAgent(const char* text);
	const char* GetUserAgent() const { return m_UserAgent.c_str(); }

	// Slots of engine-wide objects, released when the context is destroyed.
	static constexpr size_t OBJECT_SLOTS = 8;
	void SetObject(size_t index, CBaseObject* pObject);
	CBaseObject* GetObject(size_t index) const;

private:
	Strong<CBaseObject> m_Objects[OBJECT_SLOTS];
	CFileSystem* m_pFileSystem;
	std::string m_UserAgent;
	CFileLog m_FileLog;
};

struct tVGlobal
{
	void* m_pReserved;
	Context* m_pContext;
};

extern tVGlobal VGlobal;

inline Context* GetContext() { return VGlobal.m_pContext; }

} // namespace Vantor3D
