// The io library: the `file` stream class, the stdout/stdin/stderr objects and loading
// script files. There is no bytecode format: writeclosuretofile writes the source a
// closure was loaded from by loadfile, which loadfile and dofile read back as they would.
#include <cstdio>
#include <string>

#include "StdStream.h"

namespace Squirrel
{

namespace
{

constexpr const char* SOURCES_SLOT = "std.loadedsources";

// Stream backed by a C FILE. `m_bOwned` decides whether Close calls fclose, so the wrappers for
// stdout, stdin and stderr only drop their pointer. Close also runs from the destructor and leaves
// the pointer null, so IsOpen turns false and a second Close does nothing.
class CStdFile final : public CStdStream
{
public:
	CStdFile(FILE* pFile, bool bOwned) : m_pFile(pFile), m_bOwned(bOwned) {}
	~CStdFile() override { Close(); }

	SqInteger Read(void* pBuffer, SqInteger size) override
	{
		return static_cast<SqInteger>(fread(pBuffer, 1, static_cast<std::size_t>(size), m_pFile));
	}
	SqInteger Write(const void* pBuffer, SqInteger size) override
	{
		return static_cast<SqInteger>(fwrite(pBuffer, 1, static_cast<std::size_t>(size), m_pFile));
	}
	bool Flush() override { return fflush(m_pFile) == 0; }
	SqInteger Tell() override { return ftell(m_pFile); }
	SqInteger Length() override
	{
		// Measures by seeking to the end and back to the saved position; returns -1 when the
		// position cannot be read or the seek to the end fails.
		long position = ftell(m_pFile);
		if (position < 0 || fseek(m_pFile, 0, SEEK_END) != 0)
			return -1;
		long length = ftell(m_pFile);
		fseek(m_pFile, position, SEEK_SET);
		return length;
	}
	SqInteger Seek(SqInteger offset, eSeekOrigin eOrigin) override
	{
		// Maps the stream's origin to C's; any origin other than begin or current means the end.
		int iOrigin = eOrigin == SEEK_ORIGIN_BEGIN ? SEEK_SET : eOrigin == SEEK_ORIGIN_CURRENT ? SEEK_CUR : SEEK_END;
		return fseek(m_pFile, static_cast<long>(offset), iOrigin) == 0 ? 0 : -1;
	}
	bool AtEnd() override { return feof(m_pFile) != 0; }
	bool IsOpen() const override { return m_pFile != nullptr; }

	void Close()
	{
		if (m_pFile && m_bOwned)
			fclose(m_pFile);
		m_pFile = nullptr;
	}

private:
	FILE* m_pFile;
	bool m_bOwned;
};

SqResult FileConstructor(CSqVM* pVM)
{
	const char* pPath;
	const char* pMode;
	size_t length;
	// Path and mode come from parameters 2 and 3, typed as strings by the "xss" mask; parameter 1
	// is the new instance the stream is attached to.
	GetString(pVM, 2, pPath, length);
	GetString(pVM, 3, pMode, length);
	FILE* pFile = fopen(pPath, pMode);
	if (!pFile)
		return ThrowError(pVM, "cannot open file");
	if (!AttachStream(pVM, 1, new CStdFile(pFile, true), true))
		return ThrowError(pVM, "cannot open file");
	return 0;
}

SqResult FileClose(CSqVM* pVM)
{
	auto* pFile = static_cast<CStdFile*>(GetSelfStream(pVM, &g_FileTypeTag));
	if (!pFile)
		return ThrowError(pVM, STREAM_INVALID);
	pFile->Close();
	return 0;
}

SqResult FileTypeOf(CSqVM* pVM)
{
	PushString(pVM, "file");
	return 1;
}

const tStdFunction g_FileMethods[] = {
	{"constructor", FileConstructor, 3, "xss"},
	{"close", FileClose, 1, "x"},
	{"_typeof", FileTypeOf, 1, "x"},
	{nullptr, nullptr, 0, nullptr},
};

bool ReadWholeFile(const char* pPath, std::string& contents)
{
	FILE* pFile = fopen(pPath, "rb");
	if (!pFile)
		return false;
	char buffer[8192];
	size_t read;
	while ((read = fread(buffer, 1, sizeof(buffer), pFile)) > 0)
		contents.append(buffer, read);
	bool bResult = !ferror(pFile);
	fclose(pFile);
	return bResult;
}

// Pushes the compiled file; with `bRemember` its source is kept for writeclosuretofile.
bool LoadFile(CSqVM* pVM, const char* pPath, bool bPrintError, bool bRemember)
{
	std::string source;
	if (!ReadWholeFile(pPath, source))
	{
		ThrowError(pVM, "cannot open the file");
		return false;
	}
	// Skips a leading UTF-8 byte order mark; on a source shorter than three bytes the compare just
	// reports unequal.
	std::size_t uiSkip = source.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
	if (!CompileBuffer(pVM, source.data() + uiSkip, source.size() - uiSkip, pPath, bPrintError))
		return false;
	if (!bRemember)
		return true;
	// Stack: closure -> closure. The sources table maps the closure itself to its source without
	// the mark: the closure is copied as key, the source is pushed as value, and after the raw set
	// the table is popped.
	PushRegistrySlot(pVM, SOURCES_SLOT);
	Push(pVM, -2);
	PushString(pVM, source.data() + uiSkip, source.size() - uiSkip);
	RawSet(pVM, -3);
	Pop(pVM, 1);
	return true;
}

SqResult IOLoadFile(CSqVM* pVM)
{
	const char* pPath;
	size_t length;
	GetString(pVM, 2, pPath, length);
	// The source is remembered, so a closure from loadfile can later be written out by
	// writeclosuretofile; parameter 3 is the optional bool forwarded to the compiler.
	if (!LoadFile(pVM, pPath, OptionalBool(pVM, 3, false), true))
		return SQ_ERROR;
	return 1;
}

SqResult IODoFile(CSqVM* pVM)
{
	const char* pPath;
	size_t length;
	GetString(pVM, 2, pPath, length);
	if (!LoadFile(pVM, pPath, OptionalBool(pVM, 3, false), false))
		return SQ_ERROR;
	// Pushes the native's parameter 1 as the single argument of the call, which becomes the loaded
	// closure's `this`.
	Push(pVM, 1);
	if (!Call(pVM, 1, true, true))
		return SQ_ERROR;
	return 1;
}

SqResult IOWriteClosureToFile(CSqVM* pVM)
{
	const char* pPath;
	size_t length;
	GetString(pVM, 2, pPath, length);
	// Looks up the closure at parameter 3 in the sources table; only closures returned by loadfile
	// are keys there. `length` is overwritten with the source's length.
	PushRegistrySlot(pVM, SOURCES_SLOT);
	Push(pVM, 3);
	const char* pSource;
	if (!RawGet(pVM, -2) || !GetString(pVM, -1, pSource, length))
		return ThrowError(pVM, "cannot serialize a closure that was not loaded from a file");
	FILE* pFile = fopen(pPath, "wb");
	if (!pFile)
		return ThrowError(pVM, "cannot open the file");
	bool bWritten = fwrite(pSource, 1, length, pFile) == length;
	// Succeeds only if every byte was written and fclose, which flushes, also succeeds.
	bWritten = fclose(pFile) == 0 && bWritten;
	if (!bWritten)
		return ThrowError(pVM, "io error");
	return 0;
}

// A count of -2 accepts the path plus an optional bool.
const tStdFunction g_IOGlobals[] = {
	{"loadfile", IOLoadFile, -2, ".sb"},
	{"dofile", IODoFile, -2, ".sb"},
	{"writeclosuretofile", IOWriteClosureToFile, 3, ".sc"},
	{nullptr, nullptr, 0, nullptr},
};

bool RegisterStandardFile(CSqVM* pVM, const char* szName, FILE* pFile)
{
	// Instantiates the registered file class and removes the class, leaving only the instance,
	// which gets an unowned stream and is then moved into the root table under `szName`.
	PushRegistrySlot(pVM, "std.file");
	if (!CreateInstance(pVM, -1))
	{
		Pop(pVM, 1);
		return false;
	}
	Remove(pVM, -2);
	if (!AttachStream(pVM, -1, new CStdFile(pFile, false), false))
	{
		Pop(pVM, 1);
		return false;
	}
	return SetRootSlot(pVM, szName);
}

}

bool RegisterIOLibrary(CSqVM* pVM)
{
	// The empty sources table must exist before any loadfile call stores into it.
	NewTable(pVM);
	SetRegistrySlot(pVM, SOURCES_SLOT);

	PushRegistrySlot(pVM, "std.stream");
	// Derives the file class from the stream class pushed just before.
	if (!NewClass(pVM, true))
		return false;
	SetTypeTag(pVM, -1, &g_FileTypeTag);
	if (!RegisterStdFunctions(pVM, -1, g_FileMethods))
		return false;
	// Duplicates the class so one copy goes to the registry, where RegisterStandardFile finds it,
	// and the other to the root table as `file`.
	Push(pVM, -1);
	SetRegistrySlot(pVM, "std.file");
	if (!SetRootSlot(pVM, "file"))
		return false;

	PushRootTable(pVM);
	bool bResult = RegisterStdFunctions(pVM, -1, g_IOGlobals);
	Pop(pVM, 1);
	return bResult && RegisterStandardFile(pVM, "stdout", stdout) && RegisterStandardFile(pVM, "stdin", stdin)
		&& RegisterStandardFile(pVM, "stderr", stderr);
}

}
