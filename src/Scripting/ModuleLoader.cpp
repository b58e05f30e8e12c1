// Native extension modules: shared libraries that register into the reflection tree
// through the module interface while the configuration is read.
#include <dlfcn.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "../Engine/ModuleImpl.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorHBF.h"
#include "Engine/VantorLog.h"
#include "Engine/VantorOS.h"
#include "Scripting/ResourceMgr.h"

namespace Vantor3D
{

namespace
{

// Entry point each module must export. It receives the module's namespace, or null when the module
// names none, plus the interface. Its return value is stored and later handed back to
// UnregisterModule.
typedef void* (*RegisterModuleProc)(IReflectedNamespace* pNamespace, IModuleInterface* pInterface);
typedef void (*UnregisterModuleProc)(void* pValue);

// Returns the part after the last '/' or '\\' for log messages, e.g. "mods/net/chat" gives "chat".
// A name without separators is returned whole.
const char* DisplayName(const char* src)
{
	const char* pName = src;
	for (const char* p = src; *p; ++p)
	{
		if (*p == '/' || *p == '\\')
			pName = p + 1;
	}
	return pName;
}

} // namespace

void CResourceMgr::LoadModules(const CElementChunk* pModules)
{
	Context::Log("Loading modules...");
	// Every module element is counted, including those without src, so the summary reads e.g. "2/3
	// Modules loaded, 1 failed". It is logged as a warning whenever any module failed.
	int total = 0;
	int loaded = 0;
	int failed = 0;
	bool bFound = false;
	for (size_t i = 0; i < pModules->GetChildCount(); ++i)
	{
		const CElementChunk* pElement = dynamic_cast<const CElementChunk*>(pModules->GetChild(i));
		if (!pElement)
			continue;
		// Elements before the first `module` are skipped; every element after it is a module.
		if (!bFound && strcasecmp(pElement->GetName(), "module") != 0)
			continue;
		bFound = true;
		++total;
		const char* src = pElement->Attribute("src");
		if (!src)
		{
			Context::LogError("Error loading module: attribute src not defined!");
			++failed;
			continue;
		}
		if (LoadModule(src))
		{
			Context::Log("Loaded module %s", src);
			++loaded;
		}
		else
		{
			Context::LogError("Error loading module %s!", src);
			++failed;
		}
	}
	Context::LogMessage(failed == 0 ? LOGTYPE_INFO : LOGTYPE_WARN, "%i/%i Modules loaded, %i failed", loaded, total,
		failed);
}

bool CResourceMgr::LoadModule(const char* src)
{
	const char* szName = DisplayName(src);
	// The suffix is appended, so src names the library without extension: "mods/chat" opens
	// "mods/chat.so". RTLD_NOW resolves every symbol at once, so an unresolved symbol fails here
	// rather than on first call.
	std::string path = std::string(src) + ".so";
	void* pLibrary = dlopen(path.c_str(), RTLD_NOW);
	if (!pLibrary)
	{
		Context::LogWarn("Module %s failed to load!", szName);
		return false;
	}
	// MODULE_NAME is looked up as a pointer to the name string. Without the symbol, or with a null
	// name, the module registers with no namespace.
	const char* const* pModuleName = static_cast<const char* const*>(OS::LoadFunction(pLibrary, "MODULE_NAME"));
	RegisterModuleProc pRegister = reinterpret_cast<RegisterModuleProc>(OS::LoadFunction(pLibrary, "RegisterModule"));
	if (!pRegister)
	{
		Context::LogWarn("'RegisterModule' undefined in module %s!", szName);
		dlclose(pLibrary);
		return false;
	}

	ReflectedNamespace* pNamespace = nullptr;
	if (pModuleName && *pModuleName)
		pNamespace = m_pScripting->m_pModule->AddNamespace(*pModuleName);

	CModuleInterfaceImpl* pInterface = m_pScripting->CreateModuleInterface();
	CReflectedNamespaceImpl* pNamespaceInterface =
		pNamespace ? CReflectedNamespaceImpl::Get(m_pScripting.get(), pNamespace) : nullptr;
	void* pValue = pRegister(pNamespaceInterface, pInterface);
	// The namespace wrapper is only needed during the RegisterModule call and is released straight
	// after it.
	if (pNamespaceInterface)
		pNamespaceInterface->Release();
	// Registration errors are reported through the interface, not the return value. On error the
	// library is closed and nothing is recorded.
	if (pInterface->HasError())
	{
		Context::LogWarn("Module %s failed to register: %s", szName, GetError());
		pInterface->Release();
		dlclose(pLibrary);
		return false;
	}
	// The namespace, library handle and registration value are kept together so UnregisterModules
	// and CloseModules can act on each module later.
	m_Modules.push_back({pNamespace, pLibrary, pValue});
	pInterface->Release();
	return true;
}

// Calls each module's optional UnregisterModule with the value its RegisterModule returned.
// Libraries stay open and the list is kept, so CloseModules has to follow.
void CResourceMgr::UnregisterModules()
{
	for (const tModule& module : m_Modules)
	{
		UnregisterModuleProc pUnregister =
			reinterpret_cast<UnregisterModuleProc>(OS::LoadFunction(module.m_pLibrary, "UnregisterModule"));
		if (pUnregister)
			pUnregister(module.m_pValue);
	}
}

// Closes every recorded library and empties the list. This must run after UnregisterModules, since
// the unregister functions live in these libraries.
void CResourceMgr::CloseModules()
{
	for (const tModule& module : m_Modules)
	{
		if (module.m_pLibrary)
			dlclose(module.m_pLibrary);
	}
	m_Modules.clear();
}

} // namespace Vantor3D
