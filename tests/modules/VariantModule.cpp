// Small modules for the loader's failures, one per definition set in CMake.
#include <stdio.h>

#include "QuorrelModule.h"

#if defined(VARIANT_TWIN)
namespace
{
bool Twin(INativeState* state, int, void*)
{
	return state->ReturnStringZ("twin") == RESULT_OK;
}
} // namespace
// The same name as the test module: both share one namespace.
QUORREL_MODULE_NAME("testmod")
QUORREL_MODULE_EXPORT void* RegisterModule(IReflectedNamespace* ns, IModuleInterface*)
{
	ns->RegisterFunction("twin", "", Twin, nullptr);
	return nullptr;
}
#elif defined(VARIANT_FAILING)
QUORREL_MODULE_EXPORT void* RegisterModule(IReflectedNamespace*, IModuleInterface* module)
{
	module->SetError("no licence for this server");
	return nullptr;
}
QUORREL_MODULE_EXPORT void UnregisterModule(void*)
{
	printf("failing module unregistered\n");
	fflush(stdout);
}
#elif defined(VARIANT_TWICE)
// Naming itself twice fails the registration.
QUORREL_MODULE_EXPORT void* RegisterModule(IReflectedNamespace*, IModuleInterface* module)
{
	module->SetInternalName("twice");
	module->SetInternalName("twice");
	return nullptr;
}
#else
// No RegisterModule at all.
QUORREL_MODULE_EXPORT int NotAModule(void);
int NotAModule(void) { return 1; }
#endif
