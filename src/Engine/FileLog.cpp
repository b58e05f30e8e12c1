/*
 * Writes a line-oriented text log through the virtual file system. Start opens or creates
 * ServerLog.log under the given directory, moves to its end and writes an opening banner with the
 * host's system name and machine type. Print formats into a fixed buffer and passes the text to
 * WriteToLog. WriteToLog adds an optional local-time stamp and a severity tag, ends the line with
 * CR LF, and flushes after each line when the target is a standard file stream. The destructor
 * writes a closing banner only if Start succeeded.
 */
#include "Engine/VantorContext.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "Engine/VantorFileSystem.h"
#include "Engine/VantorStream.h"

namespace Vantor3D
{

namespace
{

// Indexed directly by eLogType, so the order must match the enum: entry 0 is LOGTYPE_NONE and the
// last is LOGTYPE_CRITICAL. The padding gives most tags the same width, which keeps messages lined
// up.
const char* const g_szPrefixes[] = {
	"",
	"[VERBOSE] ",
	"[DEBUG]   ",
	"[INFO]    ",
	"[WARN]    ",
	"[ERROR]   ",
	"[CRITICAL]",
};

const char g_szRule[] = "------------------------------------------------------------";

} // namespace

CFileLog::CFileLog()
{
	// The default stamp is day/month/year, then " - ", then the locale's time representation.
	SetTimeStampFormat("%d/%m/%Y - %X");
}

CFileLog::~CFileLog()
{
	// Start never succeeded, so no opening banner was written and no closing one is written
	// either.
	if (m_pStream.IsNull())
		return;
	Print("%s", g_szRule);
	Print("---------------------- Logging Ended -----------------------");
	Print("%s", g_szRule);
	// Drops this log's reference. A WriteToLog already running holds its own Strong copy, so its
	// stream stays valid.
	m_pStream = nullptr;
}

void CFileLog::SetTimeStampFormat(const char* format)
{
	// Long formats are truncated to the buffer. A null format stores an empty string, which turns
	// timestamps off in WriteToLog.
	snprintf(m_szTimeStampFormat, sizeof(m_szTimeStampFormat), "%s", format ? format : "");
}

bool CFileLog::Start(CFileSystem* pFileSystem, const char* logPath)
{
	if (!pFileSystem || !logPath || !*logPath)
		return false;

	char szPath[64];
	snprintf(szPath, sizeof(szPath), "%s/ServerLog.log", logPath);
	// An existing file is opened writable first so that earlier runs are kept; only if that fails
	// is a new file created.
	Stream* pStream = pFileSystem->Open(szPath, true);
	if (!pStream)
		pStream = pFileSystem->Create(szPath);
	if (!pStream)
		return false;
	m_pStream.New(pStream);
	// Seeking to the end makes every entry an append after the previous content.
	m_pStream->Seek(0, SEEK_END);

	utsname name;
	// If uname fails, the fields get placeholder text so the banner line still prints.
	if (uname(&name) != 0)
	{
		strcpy(name.sysname, "unknown");
		strcpy(name.machine, "unknown");
	}
	Print("%s", g_szRule);
	Print("--------------------- Logging Started ----------------------");
	Print("%s", g_szRule);
	Print("Vantor %d.%d.%d", 1, 2, 0);
	Print("Platform: %s", "Linux");
	Print("%s %s", name.sysname, name.machine);
	Print("%s", g_szRule);
	return true;
}

void CFileLog::Print(const char* format, ...)
{
	char szBuffer[4096];
	va_list args;
	va_start(args, format);
	vsnprintf(szBuffer, sizeof(szBuffer), format, args);
	va_end(args);
	// LOGTYPE_NONE writes no severity tag but still gets the timestamp. Text is capped at 4095
	// characters by vsnprintf.
	WriteToLog(LOGTYPE_NONE, szBuffer);
}

void CFileLog::WriteToLog(eLogType type, const char* text)
{
	// Holding a reference keeps the stream alive through a concurrent shutdown of the log.
	Strong<Stream> pStream = m_pStream;
	if (pStream.IsNull())
		return;

	CTextWriter writer(pStream);
	if (m_szTimeStampFormat[0])
	{
		char szTime[512];
		time_t now = time(nullptr);
		tm local;
		localtime_r(&now, &local);
		// strftime returns 0 when the result does not fit, and the buffer is then undefined.
		// Clearing it writes an empty stamp "<> " instead.
		if (strftime(szTime, sizeof(szTime), m_szTimeStampFormat, &local) == 0)
			szTime[0] = '\0';
		writer.Print("<%s> ", szTime);
	}
	// LOGTYPE_NONE and values outside the table get no tag, so g_szPrefixes is only indexed from 1
	// to 6.
	if (type > LOGTYPE_NONE && type <= LOGTYPE_CRITICAL)
		writer.Write(g_szPrefixes[type], strlen(g_szPrefixes[type]));
	writer.Write(text, strlen(text));
	writer.Write("\r\n", 2);
	// Only standard file streams are flushed after each entry, so every line reaches the file at
	// once.
	if (CStandardStream* pFile = dynamic_cast<CStandardStream*>(pStream.GetPointer()))
		pFile->Flush();
}

} // namespace Vantor3D
