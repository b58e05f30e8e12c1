/*
 * Builds a scripted game server inside a fresh temporary directory that is mounted as the file
 * system root, and starts an empty resource named "test" whose Lua environment Run executes chunks
 * in. A global Lua function, capture, copies its arguments into m_Captured. Eval, Text and ErrorOf
 * wrap an expression or statement in a call to it, so script values come back to the test as
 * CArgument objects. AddClient places joined clients in machine slots whose peers the recording
 * transport knows. SentTo and SentToEveryone read back what was sent, without the packet header.
 * SetUp must run before any helper, and TearDown destroys the server before it unhooks the log
 * sink and the global context.
 */
#include "ElementScripting/ElementScriptFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "Engine/VantorFileSystem.h"
#include "Engine/VantorScripting.h"
#include "Scripting/Resource.h"

namespace ElementScriptTest
{

namespace fs = std::filesystem;

CScriptedServer::CScriptedServer()
{
	// Before the element manager exists, which keeps the transport it is built with.
	m_pNetServer->SetEventReceiver(nullptr);
	// The base class's own transport is detached from its receiver and deleted, and the recording
	// transport takes its place, so every later send lands in m_Sends.
	delete m_pNetServer;
	m_pTransport = new CRecordingTransport;
	m_pNetServer = m_pTransport;
	CreateElementManager();
}

namespace
{

bool FunctionCapture(CNativeState* pState, int, void* pUserData)
{
	// pUserData is the fixture's m_Captured registered in SetUp; one call with n arguments appends
	// n values, keeping any values already there.
	auto* pCaptured = static_cast<std::vector<Strong<CArgument>>*>(pUserData);
	for (size_t i = 0; i < pState->GetArgumentCount(); ++i)
		pCaptured->emplace_back(pState->GetArgument(i));
	return true;
}

} // namespace

void CElementScriptFixture::SetUp()
{
	// The console copy of the log is noise unless the test fails.
	testing::internal::CaptureStdout();
	std::string pattern = testing::TempDir() + "elemXXXXXX";
	// mkdtemp replaces the trailing XXXXXX in place, and a null result aborts SetUp through the
	// assertion.
	ASSERT_NE(mkdtemp(pattern.data()), nullptr);
	m_Root = pattern;
	fs::create_directories(m_Root + "/resources");
	m_Context.GetFileSystem()->Mount(new CMountedPath((m_Root + "/").c_str()));
	// TearDown clears this only while it still points at this fixture's context.
	VGlobal.m_pContext = &m_Context;
	// OnLogMessage appends every log line to m_Log, which is what HasLog searches.
	Context::AddLogSink(this);

	m_pServer = std::make_unique<CScriptedServer>();
	m_pServer->GetScripting()->m_Global.RegisterFunction("capture", "*", FunctionCapture, &m_Captured);
	m_pServer->CreateConsoleClient();
	ASSERT_TRUE(m_pServer->DefineScriptClasses());
	// An empty script is enough: the resource exists only to give Run an environment.
	m_pResource = StartResource("test", "");
	ASSERT_NE(m_pResource, nullptr);
}

void CElementScriptFixture::TearDown()
{
	// The fixture's references to captured values are dropped while the server that made them
	// still exists.
	m_Captured.clear();
	m_pServer.reset();
	Context::RemoveLogSink(this);
	if (VGlobal.m_pContext == &m_Context)
		VGlobal.m_pContext = nullptr;
	std::error_code error;
	fs::remove_all(m_Root, error);
	// This ends the capture begun in SetUp; the console output is printed only when the test
	// failed.
	std::string output = testing::internal::GetCapturedStdout();
	if (HasFailure())
		std::cout << output;
}

void CElementScriptFixture::WriteResource(const std::string& name, const std::string& lua)
{
	const fs::path directory = fs::path(m_Root) / "resources" / name;
	fs::create_directories(directory);
	// Each temporary stream is flushed and closed at the end of its statement, so both files are
	// complete before RefreshResources reads them.
	std::ofstream(directory / "meta.xml")
		<< "<meta author=\"tests\"><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>";
	std::ofstream(directory / "server.lua") << lua;
}

CResource* CElementScriptFixture::StartResource(const std::string& name, const std::string& lua)
{
	WriteResource(name, lua);
	CServerResourceMgr* pResources = m_pServer->GetResourceMgr();
	// A rescan is what makes a newly written directory findable; a missing resource or a failed
	// Start both give null.
	pResources->RefreshResources(false);
	CResource* pResource = pResources->FindResourceByName(name.c_str());
	return pResource && pResource->Start() ? pResource : nullptr;
}

bool CElementScriptFixture::Run(const std::string& code)
{
	// The stream reads straight from the string's buffer, which lives until DoFile returns.
	auto pStream = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(const_cast<char*>(code.data()), code.size(), CMemoryStream::MODE_READ));
	// The chunk name "test.lua" is the prefix ErrorOf strips from error messages.
	return m_pResource->GetEnvironment(CScripting::GetVMId("Lua"))->DoFile(pStream, "test.lua");
}

CArgument* CElementScriptFixture::Eval(const std::string& expression)
{
	m_Captured.clear();
	// Only the first value counts: Eval("1, 2") captures two values and returns the one for 1. The
	// pointer stays valid until m_Captured is next cleared.
	if (!Run("capture(" + expression + ")") || m_Captured.empty())
		return nullptr;
	return m_Captured[0];
}

std::string CElementScriptFixture::Text(const std::string& expression)
{
	CArgument* pValue = Eval("tostring(" + expression + ")");
	return pValue && pValue->IsString() ? pValue->ToString() : "<failed>";
}

std::string CElementScriptFixture::ErrorOf(const std::string& statement)
{
	m_Captured.clear();
	// The statement sits on the chunk's single line, so every error it raises is reported at
	// "test.lua:1". "" comes back when the chunk fails, when capture gets other than two values,
	// when ok is true, or when the message is not a string.
	if (!Run("local ok, message = pcall(function() " + statement + " end) capture(ok, message)")
		|| m_Captured.size() != 2 || !m_Captured[0]->IsBoolean() || m_Captured[0]->ToBoolean()
		|| !m_Captured[1]->IsString())
		return "";
	std::string message = m_Captured[1]->ToString();
	const std::string position = "test.lua:1: ";
	// For example, "test.lua:1: property 'x' readonly" becomes "property 'x' readonly"; a message
	// without that prefix is returned unchanged.
	return message.compare(0, position.size(), position) == 0 ? message.substr(position.size()) : message;
}

CTorvaneClient* CElementScriptFixture::AddClient(int32_t index, const char* name)
{
	Strong<CNetMachine> pMachine = Strong<CNetMachine>::Adopt(m_pServer->NewMachine(Manager()));
	auto* pClient = static_cast<CTorvaneClient*>(pMachine.GetPointer());
	pClient->m_iIndex = index;
	// The peer comes from PeerOf, so sends to this client can later be matched by slot index.
	pClient->m_pPeer = PeerOf(index);
	pClient->m_bJoined = true;
	pClient->SetName(name);
	m_pServer->GetMachines().SetMachine(index, pClient);
	return pClient;
}

std::vector<Bytes> CElementScriptFixture::SentTo(uint32_t id, int32_t index) const
{
	std::vector<Bytes> bodies;
	for (const auto& send : Transport().Find(id, PeerOf(index)))
		bodies.emplace_back(send.m_Data.begin() + PACKET_HEADER_SIZE, send.m_Data.end());
	return bodies;
}

std::vector<Bytes> CElementScriptFixture::SentToEveryone(uint32_t id) const
{
	std::vector<Bytes> bodies;
	for (const auto& send : Transport().Find(id))
	{
		// Sends with this id that were addressed to one peer are left out.
		if (send.m_bEveryone)
			bodies.emplace_back(send.m_Data.begin() + PACKET_HEADER_SIZE, send.m_Data.end());
	}
	return bodies;
}

void CElementScriptFixture::Receive(int32_t index, uint32_t id, const Bytes& body)
{
	// The copy gives the stream a writable buffer that lives until ProcessPacket returns.
	Bytes copy = body;
	auto pStream = Strong<CMemoryStream>::Adopt(new CMemoryStream(copy.data(), copy.size(), CMemoryStream::MODE_READ));
	m_pServer->ProcessPacket(PeerOf(index), id, pStream);
}

bool CElementScriptFixture::HasLog(const std::string& text) const
{
	for (const auto& [type, line] : m_Log)
	{
		// The whole line must match, not a substring, and the log type is ignored.
		if (line == text)
			return true;
	}
	return false;
}

} // namespace ElementScriptTest
