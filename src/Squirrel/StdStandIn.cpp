// Stand-in for the standard libraries until they exist: registers nothing.
// The file that implements them replaces this one.
#include "Squirrel/SqApi.h"

namespace Squirrel
{

bool RegisterStandardLibraries(CSqVM*)
{
	return true;
}

void* CreateBlob(CSqVM*, SqInteger)
{
	return nullptr;
}

bool GetBlob(CSqVM*, SqInteger, void*&, SqInteger&)
{
	return false;
}

} // namespace Squirrel
