// Feeds arbitrary bytes to the Squirrel compiler and runs what compiles, with the
// standard libraries registered. Functions that touch the file system or start
// processes are removed first; a debug hook ends scripts that run too long, so that
// loops written by the fuzzer do not count as hangs.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "Squirrel/SqApi.h"

using namespace Squirrel;

namespace
{

constexpr int64_t MAX_LINE_EVENTS = 200000;
int64_t g_iLineEvents = 0;

void Discard(CSqVM*, const char*, size_t)
{
}

// Debug hook: (event, source, line, function name) after `this`.
SqResult BudgetHook(CSqVM* pVM)
{
	if (++g_iLineEvents > MAX_LINE_EVENTS)
		return ThrowError(pVM, "fuzz budget exhausted");
	return 0;
}

void RemoveGlobal(CSqVM* pVM, const char* szName)
{
	PushRootTable(pVM);
	PushString(pVM, szName);
	DeleteSlot(pVM, -2, false);
	Pop(pVM, 1);
}

// Calls the root function `szName` with one native closure as its argument.
void CallWithHook(CSqVM* pVM, const char* szName)
{
	SqInteger top = GetTop(pVM);
	PushRootTable(pVM);
	PushString(pVM, szName);
	if (Get(pVM, -2))
	{
		PushRootTable(pVM);
		NewClosure(pVM, BudgetHook, 0);
		Call(pVM, 2, false, false);
	}
	SetTop(pVM, top);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	CSqVM* pVM = OpenVM(1024);
	if (!pVM)
		return 0;
	SetPrintFunction(pVM, Discard, Discard);
	RegisterStandardLibraries(pVM);
	for (const char* szName : {"system", "remove", "rename", "file", "loadfile", "dofile", "writeclosuretofile", "stdin"})
		RemoveGlobal(pVM, szName);
	g_iLineEvents = 0;
	EnableDebugInfo(pVM, true);
	CallWithHook(pVM, "setdebughook");
	// The script must not be able to take the budget away.
	RemoveGlobal(pVM, "setdebughook");

	if (CompileBuffer(pVM, reinterpret_cast<const char*>(pData), size, "fuzz", false))
	{
		PushRootTable(pVM);
		Call(pVM, 1, false, false);
	}
	CloseVM(pVM);
	return 0;
}
