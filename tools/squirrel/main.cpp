// quorrel-sq: runs a Squirrel script with the standard libraries, or reads
// statements interactively when no file is given.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "Squirrel/SqApi.h"

using namespace Squirrel;

namespace
{

// Writes exactly length bytes, so text with embedded NULs or no terminator is written whole.
void PrintToStdout(CSqVM*, const char* pText, size_t length)
{
	fwrite(pText, 1, length, stdout);
}

void PrintToStderr(CSqVM*, const char* pText, size_t length)
{
	// Flushes stdout first so buffered normal output appears before the error text when both go to
	// the same terminal.
	fflush(stdout);
	fwrite(pText, 1, length, stderr);
}

void ReportCompileError(CSqVM*, const char* pDescription, const char* pSource, SqInteger line, SqInteger column)
{
	fflush(stdout);
	fprintf(stderr, "%s line = (%lld) column = (%lld) : error %s\n", pSource, static_cast<long long>(line),
		static_cast<long long>(column), pDescription);
}

// Builds a short label for the value at a stack index: numbers and booleans as their value,
// strings in double quotes, and other types by their type name.
std::string Describe(CSqVM* pVM, SqInteger index)
{
	switch (GetType(pVM, index))
	{
	case SQOT_NULL: return "NULL";
	case SQOT_INTEGER:
	{
		SqInteger i = 0;
		GetInteger(pVM, index, i);
		return std::to_string(i);
	}
	case SQOT_FLOAT:
	{
		SqFloat f = 0;
		GetFloat(pVM, index, f);
		char buffer[64];
		// %.14g drops trailing zeros, so 2.5 prints as "2.5" and 3.0 prints as "3".
		snprintf(buffer, sizeof(buffer), "%.14g", static_cast<double>(f));
		return buffer;
	}
	case SQOT_BOOL: return ToBool(pVM, index) ? "true" : "false";
	case SQOT_STRING:
	{
		const char* pText = nullptr;
		size_t length = 0;
		GetString(pVM, index, pText, length);
		return "\"" + std::string(pText, length) + "\"";
	}
	case SQOT_TABLE: return "TABLE";
	case SQOT_ARRAY: return "ARRAY";
	case SQOT_CLOSURE: return "CLOSURE";
	case SQOT_NATIVECLOSURE: return "NATIVECLOSURE";
	case SQOT_GENERATOR: return "GENERATOR";
	case SQOT_USERDATA: return "USERDATA";
	case SQOT_USERPOINTER: return "USERPOINTER";
	case SQOT_THREAD: return "THREAD";
	case SQOT_CLASS: return "CLASS";
	case SQOT_INSTANCE: return "INSTANCE";
	case SQOT_WEAKREF: return "WEAKREF";
	}
	return "?";
}

// The shell's runtime error report: message, call stack.
SqResult PrintRuntimeError(CSqVM* pVM)
{
	fflush(stdout);
	const char* pText = nullptr;
	size_t length = 0;
	// Reads the error value from stack slot 2; any non-string error is reported as unknown.
	if (GetString(pVM, 2, pText, length))
		fprintf(stderr, "\nAN ERROR HAS OCCURRED [%.*s]\n", static_cast<int>(length), pText);
	else
		fprintf(stderr, "\nAN ERROR HAS OCCURRED [unknown]\n");
	fprintf(stderr, "\nCALLSTACK\n");
	tSqStackInfo info;
	// Walks outward from level 1 until GetStackInfo fails, printing one frame per level; native
	// frames have no source and show NATIVE.
	for (SqInteger level = 1; GetStackInfo(pVM, level, info); ++level)
	{
		const char* pName = info.pFunctionName ? info.pFunctionName : "unknown";
		fprintf(stderr, "*FUNCTION [%s()] %s line [%lld]\n", pName, info.pSource ? info.pSource : "NATIVE",
			static_cast<long long>(info.line));
	}
	(void)Describe;
	return 0;
}

void InstallHandlers(CSqVM* pVM)
{
	SetPrintFunction(pVM, PrintToStdout, PrintToStderr);
	SetCompileErrorFunction(pVM, ReportCompileError);
	// The closure pushed here is taken from the top of the stack by SetErrorHandler, so the two
	// calls must stay in this order.
	NewClosure(pVM, PrintRuntimeError, 0);
	SetErrorHandler(pVM);
}

bool ReadFile(const char* pPath, std::string& text)
{
	FILE* pFile = fopen(pPath, "rb");
	if (!pFile)
		return false;
	char buffer[65536];
	size_t n;
	// Reads in 64 KiB chunks and appends to text without clearing it first; an empty file yields
	// empty text and still returns true.
	while ((n = fread(buffer, 1, sizeof(buffer), pFile)) > 0)
		text.append(buffer, n);
	fclose(pFile);
	return true;
}

int RunFile(CSqVM* pVM, int argc, char** argv)
{
	std::string source;
	if (!ReadFile(argv[1], source))
	{
		fprintf(stderr, "cannot open the file %s\n", argv[1]);
		return 1;
	}
	// Turning a leading "#!" line into a "//" comment lets the compiler skip it, and the length
	// stays the same so line numbers do not shift.
	if (source.compare(0, 2, "#!") == 0)
		source[0] = '/', source[1] = '/';
	if (!CompileBuffer(pVM, source.data(), source.size(), argv[1], true))
	{
		PushLastError(pVM);
		const char* pText = nullptr;
		size_t length = 0;
		if (GetString(pVM, -1, pText, length))
			printf("Error [%.*s]\n", static_cast<int>(length), pText);
		Pop(pVM, 1);
		return 1;
	}
	PushRootTable(pVM);
	for (int i = 2; i < argc; ++i)
		PushString(pVM, argv[i]);
	// The parameter count is the root table plus each extra argument: with argc = 4 that is root,
	// argv[2] and argv[3], which gives 3 = argc - 1.
	bool ok = Call(pVM, argc - 1, true, true);
	fflush(stdout);
	if (!ok)
		return 1;
	SqInteger code = 0;
	// A non-integer return value gives exit status 0; Pop(2) removes the return value and the
	// compiled closure.
	int result = GetInteger(pVM, -1, code) ? static_cast<int>(code) : 0;
	Pop(pVM, 2);
	return result;
}

void Interactive(CSqVM* pVM)
{
	std::string line;
	for (;;)
	{
		fputs("sq> ", stdout);
		fflush(stdout);
		if (!std::getline(std::cin, line))
			break;
		if (line == "quit" || line == "exit")
			break;
		// The line is first tried as an expression with error reporting off; only if that fails is
		// it recompiled as a statement, with errors reported.
		std::string source = "return (" + line + ")";
		bool isExpression = CompileBuffer(pVM, source.data(), source.size(), "interactive", false);
		if (!isExpression && !CompileBuffer(pVM, line.data(), line.size(), "interactive", true))
			continue;
		PushRootTable(pVM);
		if (Call(pVM, 1, true, true))
		{
			// Only expression results that are not null are printed; the converted string is
			// popped before the result itself.
			if (isExpression && GetType(pVM, -1) != SQOT_NULL && ToString(pVM, -1))
			{
				const char* pText = nullptr;
				size_t length = 0;
				GetString(pVM, -1, pText, length);
				printf("%.*s\n", static_cast<int>(length), pText);
				Pop(pVM, 1);
			}
			Pop(pVM, 1);
		}
		// Removes the compiled closure, whether or not the call succeeded.
		Pop(pVM, 1);
		fputs("\n", stdout);
	}
}

} // namespace

int main(int argc, char** argv)
{
	CSqVM* pVM = OpenVM(1024);
	if (!pVM)
	{
		fprintf(stderr, "cannot create the Squirrel VM\n");
		return 1;
	}
	InstallHandlers(pVM);
	// Handlers are installed before the libraries are registered, and the process exit status
	// comes from the script's integer return value.
	RegisterStandardLibraries(pVM);
	int status = 0;
	if (argc > 1)
		status = RunFile(pVM, argc, argv);
	else
		Interactive(pVM);
	CloseVM(pVM);
	return status;
}
