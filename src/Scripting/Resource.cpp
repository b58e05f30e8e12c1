/*
 * Drives a resource's life cycle. Start reloads the manifest when asked, starts dependencies,
 * creates one script environment per available VM, opens the resource's files, runs its scripts
 * and maps, and fires the start event. Stop fires the stop event, then TearDown removes everything
 * the manager holds for the resource before destroying its environments and closing its archive. A
 * resource counts as running only while every counting VM the hub has holds its environment. The
 * m_bStarting and m_bStopping flags refuse reentry from scripts and handlers. After
 * DetachFromManager, Start and Stop fail and TearDown does nothing.
 */
#include "Scripting/Resource.h"

#include "Engine/VantorContext.h"
#include "Engine/VantorHBF.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "Engine/VantorTAR.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/ResourceMgr.h"
#include "Scripting/TimerHandlers.h"

namespace Vantor3D
{

namespace
{

// The languages of a resource's scripts, in the order their environments are made. A
// resource runs while it holds an environment in each VM that counts and the hub has.
struct tScriptVM
{
	uint8_t m_ucKind;
	uint32_t m_uVM;
	bool m_bCountsForRunning;
};

// The VM ids are computed once, when this table is initialised. Its order is the order in which
// environments are created and checked.
const tScriptVM g_ScriptVMs[] = {
	{RESOURCE_SCRIPT_LUA, CScripting::GetVMId("Lua"), true},
	{RESOURCE_SCRIPT_JAVASCRIPT, CScripting::GetVMId("SpiderMonkey"), true},
	{RESOURCE_SCRIPT_SQUIRREL, CScripting::GetVMId("Squirrel"), true},
};

// Maps a script kind to its VM entry. Map scripts and unknown kinds give null.
const tScriptVM* FindScriptVM(uint8_t kind)
{
	for (const tScriptVM& vm : g_ScriptVMs)
	{
		if (vm.m_ucKind == kind)
			return &vm;
	}
	return nullptr;
}

void DestroyEnvironment(CScriptEnvironment* pEnvironment)
{
	// A script of it may still be running; its natives must not find a resource that
	// may be gone by the time they run.
	pEnvironment->m_pResource = nullptr;
	pEnvironment->Destroy();
}

} // namespace

// The resource joins the manager's live list at once. A null manager gives an unattached resource
// with no class.
CResource::CResource(CResourceMgr* pManager, const char* name)
	: CBaseObject(pManager ? pManager->GetResourceClass() : nullptr), m_pManager(pManager), m_Name(name ? name : ""),
	  m_pExports(Strong<CArgumentMap>::Adopt(new CArgumentMap))
{
	if (m_pManager)
		m_pManager->AddLiveResource(this);
}

// Scripts are dropped first. If still attached, the resource is torn down, handlers that have it
// as their object are removed and it leaves the live list, in that order. The archive is released
// last, also for a detached resource.
CResource::~CResource()
{
	ClearScripts();
	if (m_pManager)
	{
		TearDown();
		if (EventHandlers::CEventHandlers* pEvents = m_pManager->GetEventHandlers())
			pEvents->RemoveHandlersForObject(this);
		m_pManager->RemoveLiveResource(this);
	}
	m_pArchive.reset();
}

// Afterwards m_pManager is null, so TearDown does nothing, Start and Stop fail, and the destructor
// skips the manager. A second call returns at once.
void CResource::DetachFromManager()
{
	if (!m_pManager)
		return;
	TearDown();
	// Exported functions may hold script values that hold this resource.
	m_pExports->Clear();
	m_Dependencies.clear();
	m_pManager->RemoveLiveResource(this);
	m_pManager = nullptr;
}

// A '/' is added only when neither side supplies one: ("res/a", "x.lua") and ("res/a/", "x.lua")
// both give "res/a/x.lua". An empty side yields the other unchanged.
std::string CResource::JoinPath(const std::string& left, const std::string& right)
{
	if (right.empty())
		return left;
	if (left.empty())
		return right;
	char cLast = left.back();
	if (cLast == '/' || cLast == '\\')
		return left + right;
	return left + "/" + right;
}

// True only when at least one counting VM exists and every such VM the hub has holds an
// environment of this resource. E.g. with Lua and Squirrel present but only a Lua environment, it
// is false. A detached resource, or a hub with no VMs, is never running.
bool CResource::IsRunning() const
{
	CScripting* pScripting = m_pManager ? m_pManager->GetScripting() : nullptr;
	if (!pScripting)
		return false;
	bool bAny = false;
	for (const tScriptVM& vm : g_ScriptVMs)
	{
		if (!vm.m_bCountsForRunning || !pScripting->GetVM(vm.m_uVM))
			continue;
		if (!GetEnvironment(vm.m_uVM))
			return false;
		bAny = true;
	}
	return bAny;
}

bool CResource::HasAnyEnvironment() const
{
	return !m_Environments.empty();
}

CScriptEnvironment* CResource::GetEnvironment(uint32_t vmId) const
{
	for (const tEnvironment& environment : m_Environments)
	{
		if (environment.m_uVM == vmId)
			return environment.m_pEnvironment;
	}
	return nullptr;
}

void CResource::DestroyEnvironments()
{
	// Taken first: destroying one may run script code that looks the others up.
	std::vector<tEnvironment> environments = std::move(m_Environments);
	// A moved-from vector is valid but unspecified, so it is cleared to be sure the member is
	// empty before any environment is destroyed.
	m_Environments.clear();
	for (const tEnvironment& environment : environments)
		DestroyEnvironment(environment.m_pEnvironment);
}

void CResource::ClearScripts()
{
	m_ServerScripts.clear();
	m_ClientScripts.clear();
}

// Any earlier environment per VM is replaced. If a creation fails, it returns false with the
// environments made so far still recorded; FailStart tears those down.
bool CResource::CreateEnvironments()
{
	CScripting* pScripting = m_pManager->GetScripting();
	for (const tScriptVM& vm : g_ScriptVMs)
	{
		CScriptingVM* pVM = pScripting->GetVM(vm.m_uVM);
		if (!pVM)
			continue;
		RemoveEnvironment(vm.m_uVM);
		CScriptEnvironment* pEnvironment = pVM->CreateEnvironment(m_Name.c_str());
		if (!pEnvironment)
			return false;
		// Set so natives called from this environment find their resource; DestroyEnvironment
		// clears it again.
		pEnvironment->m_pResource = this;
		m_Environments.push_back({vm.m_uVM, pEnvironment});
	}
	return true;
}

void CResource::RemoveEnvironment(uint32_t vmId)
{
	for (auto it = m_Environments.begin(); it != m_Environments.end(); ++it)
	{
		if (it->m_uVM == vmId)
		{
			CScriptEnvironment* pEnvironment = it->m_pEnvironment;
			m_Environments.erase(it);
			DestroyEnvironment(pEnvironment);
			return;
		}
	}
}

bool CResource::RunScripts()
{
	// A copy: a script may reload the manifest while the list runs.
	const std::vector<tScript> scripts = m_pManager->IsServerSide() ? m_ServerScripts : m_ClientScripts;
	for (const tScript& script : scripts)
	{
		// Each script is read through a memory stream over its stored bytes. A script with no data
		// passes a null buffer.
		auto pStream = Strong<Stream>::Adopt(new CMemoryStream(
			const_cast<uint8_t*>(script.m_pData ? script.m_pData->data() : nullptr), script.GetSize(), CMemoryStream::MODE_READ));
		// Map scripts are not run by a VM but parsed into an element tree and handed to the
		// manager. A map that fails to parse or load stops the whole run.
		if (script.m_ucKind == RESOURCE_SCRIPT_MAP)
		{
			std::unique_ptr<CElementChunk> pMap(CElementChunk::Load(pStream));
			if (!pMap || !m_pManager || !m_pManager->LoadMap(pMap.get(), this))
				return false;
			continue;
		}
		// Any other kind needs the environment of its VM. A kind without a VM entry, or a VM the
		// hub lacks (e.g. a Squirrel script with no Squirrel VM), fails the whole run.
		const tScriptVM* pVM = FindScriptVM(script.m_ucKind);
		CScriptEnvironment* pEnvironment = pVM ? GetEnvironment(pVM->m_uVM) : nullptr;
		if (!pEnvironment || !pEnvironment->DoFile(pStream, script.m_Path.c_str()))
			return false;
		// The script may have stopped its own resource.
		if (!m_pManager)
			return false;
	}
	return true;
}

bool CResource::Start()
{
	// Holds a reference so the resource outlives any script or handler that releases it during the
	// start.
	Strong<CResource> pHold(this);
	Context::Log("START: Starting resource %s...", m_Name.c_str());
	if (m_bStarting)
	{
		Context::LogWarn("START: Resource %s already starting!", m_Name.c_str());
		return false;
	}
	if (IsRunning())
	{
		Context::LogWarn("START: Resource %s already running!", m_Name.c_str());
		return false;
	}
	if (!m_pManager)
		return false;
	// With m_bReloadManifest set, the manifest is read again before anything is started.
	if (m_bReloadManifest && !LoadMeta(m_pManager->IsServerSide()))
	{
		Context::LogWarn("START: Failed to load resource %s!", m_Name.c_str());
		return false;
	}

	// Set before dependencies start, so a cycle leading back here is seen as already starting and
	// skipped. A script that calls start on its own resource is also refused.
	m_bStarting = true;
	// Weak links are made strong for the duration of the loop. A dependency that is already gone
	// gives null and fails the start.
	std::vector<Strong<CResource>> dependencies;
	for (const Weak<CResource>& dependency : m_Dependencies)
		dependencies.emplace_back(dependency.GetPointer());
	for (CResource* pDependency : dependencies)
	{
		// A dependency that is starting is one of a cycle that began further up.
		if (pDependency && (pDependency->IsStarting() || pDependency->IsRunning()))
			continue;
		if (!pDependency || !pDependency->Start())
		{
			Context::LogError("START: Failed to start dependant resources for %s!", m_Name.c_str());
			m_bStarting = false;
			return false;
		}
	}

	// m_pManager is checked again because starting dependencies runs script code that may detach
	// this resource.
	if (!m_pManager || !CreateEnvironments() || !LoadFileSystem() || !RunScripts())
	{
		FailStart();
		return false;
	}

	EventHandlers::CEventType* pEvent = m_pManager->GetResourceStartEvent();
	bool bPrevented = false;
	if (pEvent)
	{
		CArguments arguments(1);
		arguments.AddObject(this);
		// A start handler may cancel through bPrevented or stop the resource itself; the IsRunning
		// check below catches the latter.
		pEvent->Trigger(arguments, bPrevented);
	}
	if (bPrevented || !IsRunning())
	{
		FailStart();
		return false;
	}
	Context::Log("START: Resource %s started.", m_Name.c_str());
	m_bStarting = false;
	return true;
}

// Stop(false) fires the stop event only while the resource is running. Otherwise it returns at
// once and the check below tears down what is left.
void CResource::FailStart()
{
	Context::LogError("START: Resource %s failed to load!", m_Name.c_str());
	Stop(false);
	// A failed start leaves the resource stopped, also when a stop handler objected or
	// an environment exists that does not count towards running.
	if (HasAnyEnvironment())
		TearDown();
	m_bStarting = false;
}

bool CResource::Stop(bool restarting)
{
	Strong<CResource> pHold(this);
	Context::Log("STOP: Stopping resource %s...", m_Name.c_str());
	// m_pManager is non-null past this check, since IsRunning is false without a manager.
	if (m_bStopping || !IsRunning())
	{
		Context::LogWarn("STOP: Resource %s already stopped!", m_Name.c_str());
		return false;
	}

	EventHandlers::CEventType* pEvent = m_pManager->GetResourceStopEvent();
	bool bPrevented = false;
	if (pEvent)
	{
		// m_bStopping is set only around the event, so a handler that stops this resource again is
		// refused.
		m_bStopping = true;
		CArguments arguments(2);
		arguments.AddObject(this);
		arguments.AddBoolean(restarting);
		pEvent->Trigger(arguments, bPrevented);
		m_bStopping = false;
	}
	// A prevented stop leaves everything in place and the resource still running.
	if (bPrevented)
	{
		Context::LogError("STOP: Resource %s failed to stop!", m_Name.c_str());
		return false;
	}
	TearDown();
	Context::Log("STOP: Resource %s stopped.", m_Name.c_str());
	return true;
}

bool CResource::Restart()
{
	Strong<CResource> pHold(this);
	Context::Log("RESTART: Restarting resource %s...", m_Name.c_str());
	// The restarting flag lets stop handlers tell a restart from a plain stop. A refused stop
	// aborts the restart.
	if (!IsRunning() || !Stop(true))
		return false;
	return Start();
}

void CResource::TearDown()
{
	if (!m_pManager)
		return;
	// The manager's associated things and the event, command, timer and key-bind handlers of the
	// resource are removed before its environments are destroyed and its archive closed.
	m_pManager->RemoveThingsAssociatedWithResource(this);
	if (EventHandlers::CEventHandlers* pEvents = m_pManager->GetEventHandlers())
		pEvents->RemoveHandlers(this);
	if (CCommandHandlers* pCommands = m_pManager->GetCommandHandlers())
		pCommands->RemoveHandlers(this);
	if (TimerHandlers::CTimerHandlers* pTimers = m_pManager->GetTimerHandlers())
		pTimers->RemoveTimers(this);
	if (CKeyBinds* pKeyBinds = m_pManager->GetKeyBinds())
		pKeyBinds->RemoveHandlers(this);
	DestroyEnvironments();
	CloseArchive();
}

// The layout is name, script count, then kind (u8), path, size (u32) and bytes per script, then
// file count, then name, hash, size and checksum per file. Every write runs even after an earlier
// one failed, because bOk is and-ed after the call. Any failure makes the result false.
bool CResource::WriteClientInfo(Stream* pStream) const
{
	if (!pStream)
		return false;
	CBinaryWriter writer(pStream);
	bool bOk = writer.WriteString(m_Name.data(), m_Name.size());
	bOk = writer.WriteUInt32(static_cast<uint32_t>(m_ClientScripts.size())) && bOk;
	for (const tScript& script : m_ClientScripts)
	{
		bOk = writer.WriteUInt8(script.m_ucKind) && bOk;
		bOk = writer.WriteString(script.m_Path.data(), script.m_Path.size()) && bOk;
		bOk = writer.WriteUInt32(static_cast<uint32_t>(script.GetSize())) && bOk;
		// Bytes are written only for non-empty scripts, so a script without data gets just its
		// zero size.
		if (script.GetSize() > 0)
			bOk = writer.Write(script.m_pData->data(), script.GetSize()) && bOk;
	}
	bOk = writer.WriteUInt32(static_cast<uint32_t>(m_ClientFiles.size())) && bOk;
	for (const tClientFile& file : m_ClientFiles)
	{
		bOk = writer.WriteString(file.m_szName) && bOk;
		bOk = writer.WriteString(file.m_szHash) && bOk;
		bOk = writer.WriteUInt32(static_cast<uint32_t>(file.m_uSize)) && bOk;
		bOk = writer.WriteUInt32(file.m_uChecksum) && bOk;
	}
	return bOk;
}

} // namespace Vantor3D
