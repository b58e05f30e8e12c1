#include "Multiplayer/NetworkHandlers.h"

#include "Engine/VantorHash.h"
#include "Engine/VantorScripting.h"

namespace Vantor3D
{

// ---- handlers ----

CScriptNetworkHandler::CScriptNetworkHandler(CResource* pResource, CFunction* pFunction)
	: CNetworkHandler(pResource), m_pFunction(pFunction)
{
}

void CScriptNetworkHandler::Execute(CBaseObject* pSource, const char*, const CArgumentArray& arguments)
{
	// The call may remove this handler; the function must outlive the call regardless.
	Strong<CFunction> pFunction = m_pFunction;
	if (pFunction.IsNull())
		return;
	bool bSourceFirst = GetHandlers() && GetHandlers()->IsSourceFirst();
	CArguments callArguments(arguments.GetArrayCount() + 1);
	if (bSourceFirst)
		callArguments.AddObject(pSource);
	arguments.InsertTo(&callArguments);
	pFunction->Call(callArguments, nullptr);
}

// ---- table ----

CNetworkHandlers::CNetworkHandlers(CResourceMgr* pManager) : m_pManager(pManager)
{
}

CNetworkHandlers::~CNetworkHandlers()
{
	// Handlers release script functions, which must not find the table half gone.
	tTable handlers;
	handlers.swap(m_Handlers);
}

uint32_t CNetworkHandlers::GetHash(const char* name)
{
	return HashName(name, true);
}

void CNetworkHandlers::AddNetworkHandler(CNetworkHandler* pHandler, const char* name)
{
	if (!pHandler)
		return;
	pHandler->m_pHandlers = this;
	pHandler->m_uHash = GetHash(name);
	// Before the other handlers of the name: the newest runs first. A trigger in
	// progress has passed that position already, so it does not run the new one.
	m_Handlers.emplace_hint(m_Handlers.lower_bound(pHandler->m_uHash), pHandler->m_uHash,
		std::unique_ptr<CNetworkHandler>(pHandler));
}

CNetworkHandler* CNetworkHandlers::AddNetworkHandler(CResource* pResource, CFunction* pFunction, const char* name)
{
	if (!pFunction)
		return nullptr;
	auto* pHandler = new CScriptNetworkHandler(pResource, pFunction);
	AddNetworkHandler(pHandler, name);
	return pHandler;
}

void CNetworkHandlers::Remove(tTable::iterator it)
{
	if (m_uIterating > 0)
	{
		it->second->m_bRemoved = true;
		m_bNeedsSweep = true;
		return;
	}
	m_Handlers.erase(it);
}

bool CNetworkHandlers::RemoveNetworkHandler(CNetworkHandler* pHandler)
{
	if (!pHandler)
		return false;
	auto range = m_Handlers.equal_range(pHandler->m_uHash);
	for (auto it = range.first; it != range.second; ++it)
	{
		if (it->second.get() == pHandler && !pHandler->m_bRemoved)
		{
			Remove(it);
			return true;
		}
	}
	return false;
}

size_t CNetworkHandlers::RemoveNetworkHandler(const char* name, CResource* pResource)
{
	return RemoveNetworkHandler(GetHash(name), pResource);
}

size_t CNetworkHandlers::RemoveNetworkHandler(uint32_t hash, CResource* pResource)
{
	size_t removed = 0;
	auto range = m_Handlers.equal_range(hash);
	for (auto it = range.first; it != range.second;)
	{
		auto current = it++;
		CNetworkHandler* pHandler = current->second.get();
		if (pHandler->m_bRemoved || (pResource && pHandler->m_pResource != pResource))
			continue;
		Remove(current);
		++removed;
	}
	return removed;
}

void CNetworkHandlers::RemoveHandlers()
{
	for (auto it = m_Handlers.begin(); it != m_Handlers.end();)
	{
		auto current = it++;
		if (!current->second->m_bRemoved)
			Remove(current);
	}
}

void CNetworkHandlers::RemoveHandlers(CResource* pResource)
{
	if (!pResource)
		return;
	for (auto it = m_Handlers.begin(); it != m_Handlers.end();)
	{
		auto current = it++;
		if (!current->second->m_bRemoved && current->second->m_pResource == pResource)
			Remove(current);
	}
}

bool CNetworkHandlers::Trigger(CBaseObject* pSource, const char* name, const CArgumentArray& arguments)
{
	return Trigger(pSource, GetHash(name), name, arguments);
}

bool CNetworkHandlers::Trigger(CBaseObject* pSource, uint32_t hash, const char* name, const CArgumentArray& arguments)
{
	bool bCalled = false;
	++m_uIterating;
	// Nothing is erased while the depth is above zero, so the iterators stay valid. The end
	// is found by key, because a handler may add others right after this name's entries.
	for (auto it = m_Handlers.lower_bound(hash); it != m_Handlers.end() && it->first == hash; ++it)
	{
		CNetworkHandler* pHandler = it->second.get();
		if (pHandler->m_bRemoved)
			continue;
		pHandler->Execute(pSource, name, arguments);
		bCalled = true;
	}
	if (--m_uIterating == 0)
		FinishedIterating();
	return bCalled;
}

void CNetworkHandlers::FinishedIterating()
{
	if (m_uIterating > 0 || !m_bNeedsSweep)
		return;
	m_bNeedsSweep = false;
	for (auto it = m_Handlers.begin(); it != m_Handlers.end();)
	{
		if (it->second->m_bRemoved)
			it = m_Handlers.erase(it);
		else
			++it;
	}
}

size_t CNetworkHandlers::GetHandlerCount(const char* name) const
{
	size_t count = 0;
	auto range = m_Handlers.equal_range(GetHash(name));
	for (auto it = range.first; it != range.second; ++it)
		count += it->second->m_bRemoved ? 0 : 1;
	return count;
}

} // namespace Vantor3D
