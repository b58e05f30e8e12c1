// The system library: environment, commands, clocks, dates and file removal/renaming.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "StdLibrary.h"

namespace Squirrel
{

namespace
{

// Returns the text as a NUL-terminated pointer for the C library calls, dropping the length.
const char* StringArgument(CSqVM* pVM, SqInteger index)
{
	const char* pText = "";
	size_t length;
	GetString(pVM, index, pText, length);
	return pText;
}

SqResult SystemGetEnv(CSqVM* pVM)
{
	// An unset variable returns null to the script.
	const char* pValue = getenv(StringArgument(pVM, 2));
	if (!pValue)
		return 0;
	PushString(pVM, pValue);
	return 1;
}

SqResult SystemSystem(CSqVM* pVM)
{
	// Pushes the command processor's status as the C library reports it.
	PushInteger(pVM, system(StringArgument(pVM, 2)));
	return 1;
}

SqResult SystemClock(CSqVM* pVM)
{
	// Processor time used by the process, in seconds.
	PushFloat(pVM, static_cast<SqFloat>(static_cast<double>(clock()) / CLOCKS_PER_SEC));
	return 1;
}

SqResult SystemTime(CSqVM* pVM)
{
	PushInteger(pVM, static_cast<SqInteger>(time(nullptr)));
	return 1;
}

void SetField(CSqVM* pVM, const char* szName, SqInteger value)
{
	PushString(pVM, szName);
	PushInteger(pVM, value);
	NewSlot(pVM, -3, false);
}

SqResult SystemDate(CSqVM* pVM)
{
	// The moment defaults to now. A format of 'u' converts to UTC; any other value gives local
	// time.
	const auto moment = static_cast<time_t>(OptionalInteger(pVM, 2, static_cast<SqInteger>(time(nullptr))));
	const SqInteger format = OptionalInteger(pVM, 3, 'l');
	struct tm date;
	bool bConverted = format == 'u' ? gmtime_r(&moment, &date) != nullptr : localtime_r(&moment, &date) != nullptr;
	if (!bConverted)
		return ThrowError(pVM, "crt api failure");
	NewTable(pVM);
	SetField(pVM, "sec", date.tm_sec);
	SetField(pVM, "min", date.tm_min);
	SetField(pVM, "hour", date.tm_hour);
	SetField(pVM, "day", date.tm_mday);
	// Months count from 0, and "year" is the full year. "wday" counts from Sunday as 0, and "yday"
	// from January 1 as 0.
	SetField(pVM, "month", date.tm_mon);
	SetField(pVM, "year", date.tm_year + 1900);
	SetField(pVM, "wday", date.tm_wday);
	SetField(pVM, "yday", date.tm_yday);
	return 1;
}

SqResult SystemRemove(CSqVM* pVM)
{
	if (remove(StringArgument(pVM, 2)) != 0)
		return ThrowError(pVM, "remove() failed");
	return 0;
}

SqResult SystemRename(CSqVM* pVM)
{
	if (rename(StringArgument(pVM, 2), StringArgument(pVM, 3)) != 0)
		return ThrowError(pVM, "rename() failed");
	return 0;
}

// A null typemask leaves `clock` and `time` unchecked. `date` has a count of -1, so both of its
// arguments are optional.
const tStdFunction g_SystemFunctions[] = {
	{"getenv", SystemGetEnv, 2, ".s"},
	{"system", SystemSystem, 2, ".s"},
	{"clock", SystemClock, 1, nullptr},
	{"time", SystemTime, 1, nullptr},
	{"date", SystemDate, -1, ".nn"},
	{"remove", SystemRemove, 2, ".s"},
	{"rename", SystemRename, 3, ".ss"},
	{nullptr, nullptr, 0, nullptr},
};

}

bool RegisterSystemLibrary(CSqVM* pVM)
{
	// The functions become globals of the root table, which is popped again afterwards.
	PushRootTable(pVM);
	bool bResult = RegisterStdFunctions(pVM, -1, g_SystemFunctions);
	Pop(pVM, 1);
	return bResult;
}

}
