// Network events: named messages between server scripts and client scripts. Handlers
// are keyed by the CRC-32 of the lower-cased event name, so names match without regard
// to case; for one name the most recently added handler runs first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "Engine/VantorArguments.h"
#include "Engine/VantorBase.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class CFunction;
class CNetworkHandlers;
class CResource;
class CResourceMgr;
class CScripting;

class CNetworkHandler
{
public:
	// A null resource makes a handler that no resource stop removes.
	explicit CNetworkHandler(CResource* pResource) : m_pResource(pResource) {}
	virtual ~CNetworkHandler() = default;
	CNetworkHandler(const CNetworkHandler&) = delete;
	CNetworkHandler& operator=(const CNetworkHandler&) = delete;

	// `pSource` is the sending client, or null.
	virtual void Execute(CBaseObject* pSource, const char* name, const CArgumentArray& arguments) = 0;

	bool IsRemoved() const { return m_bRemoved; }
	CNetworkHandlers* GetHandlers() const { return m_pHandlers; }
	CResource* GetResource() const { return m_pResource; }
	uint32_t GetHash() const { return m_uHash; }

private:
	friend class CNetworkHandlers;

	// Set when removed during a trigger; the handler is deleted once the triggers end.
	bool m_bRemoved = false;
	CNetworkHandlers* m_pHandlers = nullptr;
	CResource* m_pResource;
	uint32_t m_uHash = 0;
};

class CScriptNetworkHandler : public CNetworkHandler
{
public:
	CScriptNetworkHandler(CResource* pResource, CFunction* pFunction);

	// Calls the function with (source, arguments...) when the table is source-first,
	// else with the arguments alone, and no `this`; its result is ignored.
	void Execute(CBaseObject* pSource, const char* name, const CArgumentArray& arguments) override;

	CFunction* GetFunction() const { return m_pFunction; }

private:
	Strong<CFunction> m_pFunction;
};

class CNetworkHandlers
{
public:
	explicit CNetworkHandlers(CResourceMgr* pManager);
	~CNetworkHandlers();
	CNetworkHandlers(const CNetworkHandlers&) = delete;
	CNetworkHandlers& operator=(const CNetworkHandlers&) = delete;

	// CRC-32 of the lower-cased name, up to its end or a NUL.
	static uint32_t GetHash(const char* name);

	// addNetworkHandler and removeNetworkHandler in the hub's global namespace.
	void RegisterFunctions(CScripting* pScripting);

	// On the server, handlers receive the sending client first.
	bool IsSourceFirst() const { return m_bSourceFirst; }
	void SetSourceFirst(bool sourceFirst) { m_bSourceFirst = sourceFirst; }
	CResourceMgr* GetManager() const { return m_pManager; }

	// Takes ownership.
	void AddNetworkHandler(CNetworkHandler* pHandler, const char* name);
	CNetworkHandler* AddNetworkHandler(CResource* pResource, CFunction* pFunction, const char* name);
	// Deletes it, or marks it while a trigger runs. False when it is not in the table.
	bool RemoveNetworkHandler(CNetworkHandler* pHandler);
	// The handlers of that name that belong to the resource, or all of them for a null
	// resource. Returns the count removed.
	size_t RemoveNetworkHandler(const char* name, CResource* pResource);
	size_t RemoveNetworkHandler(uint32_t hash, CResource* pResource);
	void RemoveHandlers();
	// Those of a stopping resource.
	void RemoveHandlers(CResource* pResource);

	// Calls every handler of the name that is not removed; true when at least one ran.
	bool Trigger(CBaseObject* pSource, const char* name, const CArgumentArray& arguments);
	bool Trigger(CBaseObject* pSource, uint32_t hash, const char* name, const CArgumentArray& arguments);
	// Deletes the handlers marked during the triggers that just ended.
	void FinishedIterating();

	// Handlers of that name not yet removed.
	size_t GetHandlerCount(const char* name) const;

private:
	using tTable = std::multimap<uint32_t, std::unique_ptr<CNetworkHandler>>;

	// Erases at once or marks, depending on whether a trigger runs.
	void Remove(tTable::iterator it);

	CResourceMgr* m_pManager;
	bool m_bSourceFirst = false;
	uint32_t m_uIterating = 0;
	bool m_bNeedsSweep = false;
	tTable m_Handlers;
};

} // namespace Vantor3D
