// Feeds arbitrary bytes to the Squirrel compiler and runs what compiles, with the
// standard libraries registered. Functions that touch the file system, read standard
// input or start processes are removed first. Nothing bounds a script's running time
// (a debug hook cannot stop a loop on one line), so endless loops show up as libFuzzer
// timeouts; scripts/fuzz.sh runs in fork mode and notes them without stopping.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "Squirrel/SqApi.h"

using namespace Squirrel;

namespace
{

void Discard(CSqVM*, const char*, size_t)
{
}

void RemoveGlobal(CSqVM* pVM, const char* szName)
{
	PushRootTable(pVM);
	PushString(pVM, szName);
	DeleteSlot(pVM, -2, false);
	Pop(pVM, 1);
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

	if (CompileBuffer(pVM, reinterpret_cast<const char*>(pData), size, "fuzz", false))
	{
		PushRootTable(pVM);
		Call(pVM, 1, false, false);
	}
	CloseVM(pVM);
	return 0;
}
