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

const uint32_t g_uLuaVM = CScripting::GetVMId("Lua");
const uint32_t g_uJavaScriptVM = CScripting::GetVMId("SpiderMonkey");
const uint32_t g_uSquirrelVM = CScripting::GetVMId("Squirrel");

void DestroyEnvironment(CScriptEnvironment*& pEnvironment)
{
	CScriptEnvironment* pOld = std::exchange(pEnvironment, nullptr);
	if (!pOld)
		return;
	// A script of it may still be running; its natives must not find a resource that
	// may be gone by the time they run.
	pOld->m_pResource = nullptr;
	pOld->Destroy();
}

} // namespace

CResource::CResource(CResourceMgr* pManager, const char* name)
	: CBaseObject(pManager ? pManager->GetResourceClass() : nullptr), m_pManager(pManager), m_Name(name ? name : ""),
	  m_pExports(Strong<CArgumentMap>::Adopt(new CArgumentMap))
{
	if (m_pManager)
		m_pManager->AddLiveResource(this);
}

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

bool CResource::IsRunning() const
{
	CScripting* pScripting = m_pManager ? m_pManager->GetScripting() : nullptr;
	if (!pScripting)
		return false;
	bool bAny = false;
	if (pScripting->GetVM(g_uLuaVM))
	{
		if (!m_pLuaEnvironment)
			return false;
		bAny = true;
	}
	if (pScripting->GetVM(g_uJavaScriptVM))
	{
		if (!m_pJSEnvironment)
			return false;
		bAny = true;
	}
	return bAny;
}

bool CResource::HasAnyEnvironment() const
{
	return m_pLuaEnvironment || m_pJSEnvironment || m_pSquirrelEnvironment;
}

void CResource::ClearScripts()
{
	m_ServerScripts.clear();
	m_ClientScripts.clear();
}

bool CResource::CreateEnvironments()
{
	struct tSlot
	{
		uint32_t m_uVM;
		CScriptEnvironment** m_ppEnvironment;
	};
	const tSlot slots[] = {
		{g_uLuaVM, &m_pLuaEnvironment},
		{g_uJavaScriptVM, &m_pJSEnvironment},
		{g_uSquirrelVM, &m_pSquirrelEnvironment},
	};
	CScripting* pScripting = m_pManager->GetScripting();
	for (const tSlot& slot : slots)
	{
		CScriptingVM* pVM = pScripting->GetVM(slot.m_uVM);
		if (!pVM)
			continue;
		DestroyEnvironment(*slot.m_ppEnvironment);
		CScriptEnvironment* pEnvironment = pVM->CreateEnvironment(m_Name.c_str());
		if (!pEnvironment)
			return false;
		pEnvironment->m_pResource = this;
		*slot.m_ppEnvironment = pEnvironment;
	}
	return true;
}

bool CResource::RunScripts()
{
	// A copy: a script may reload the manifest while the list runs.
	const std::vector<tScript> scripts = m_pManager->IsServerSide() ? m_ServerScripts : m_ClientScripts;
	for (const tScript& script : scripts)
	{
		auto pStream = Strong<Stream>::Adopt(new CMemoryStream(
			const_cast<uint8_t*>(script.m_pData ? script.m_pData->data() : nullptr), script.GetSize(), CMemoryStream::MODE_READ));
		CScriptEnvironment* pEnvironment = nullptr;
		switch (script.m_ucKind)
		{
		case RESOURCE_SCRIPT_LUA:
			pEnvironment = m_pLuaEnvironment;
			break;
		case RESOURCE_SCRIPT_SQUIRREL:
			pEnvironment = m_pSquirrelEnvironment;
			break;
		case RESOURCE_SCRIPT_JAVASCRIPT:
			pEnvironment = m_pJSEnvironment;
			break;
		case RESOURCE_SCRIPT_MAP:
		{
			std::unique_ptr<CElementChunk> pMap(CElementChunk::Load(pStream));
			if (!pMap || !m_pManager || !m_pManager->LoadMap(pMap.get(), this))
				return false;
			continue;
		}
		default:
			return false;
		}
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
	if (m_bReloadManifest && !LoadMeta(m_pManager->IsServerSide()))
	{
		Context::LogWarn("START: Failed to load resource %s!", m_Name.c_str());
		return false;
	}

	m_bStarting = true;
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
	if (m_bStopping || !IsRunning())
	{
		Context::LogWarn("STOP: Resource %s already stopped!", m_Name.c_str());
		return false;
	}

	EventHandlers::CEventType* pEvent = m_pManager->GetResourceStopEvent();
	bool bPrevented = false;
	if (pEvent)
	{
		m_bStopping = true;
		CArguments arguments(2);
		arguments.AddObject(this);
		arguments.AddBoolean(restarting);
		pEvent->Trigger(arguments, bPrevented);
		m_bStopping = false;
	}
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
	if (!IsRunning() || !Stop(true))
		return false;
	return Start();
}

void CResource::TearDown()
{
	if (!m_pManager)
		return;
	m_pManager->RemoveThingsAssociatedWithResource(this);
	if (EventHandlers::CEventHandlers* pEvents = m_pManager->GetEventHandlers())
		pEvents->RemoveHandlers(this);
	if (CCommandHandlers* pCommands = m_pManager->GetCommandHandlers())
		pCommands->RemoveHandlers(this);
	if (TimerHandlers::CTimerHandlers* pTimers = m_pManager->GetTimerHandlers())
		pTimers->RemoveTimers(this);
	if (CKeyBinds* pKeyBinds = m_pManager->GetKeyBinds())
		pKeyBinds->RemoveHandlers(this);
	DestroyEnvironment(m_pLuaEnvironment);
	DestroyEnvironment(m_pJSEnvironment);
	DestroyEnvironment(m_pSquirrelEnvironment);
	CloseArchive();
}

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
