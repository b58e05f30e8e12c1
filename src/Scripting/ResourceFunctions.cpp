// Script interface of resources: the global resource and file functions and the
// Resource class. The user data of every native is the manager; file functions act
// on the calling resource.
#include "Scripting/ResourceMgr.h"

#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"

namespace Vantor3D
{

namespace
{

// Every native here receives the manager as user data, as registered in RegisterFunctions.
CResourceMgr* Manager(void* pUserData)
{
	return static_cast<CResourceMgr*>(pUserData);
}

bool FunctionGetThisResource(CNativeState* pState, int, void*)
{
	// Returns the resource the calling environment was given when it was created.
	pState->ReturnObject(pState->GetResource());
	return true;
}

// findResourceByName(name)
bool FunctionFindResourceByName(CNativeState* pState, int, void* pUserData)
{
	const char* name = pState->CheckString(0);
	// A false return fails the call when the argument check fails. A name with no resource returns
	// null instead.
	if (!name)
		return false;
	pState->ReturnObject(Manager(pUserData)->FindResourceByName(name));
	return true;
}

// getResources()
bool FunctionGetResources(CNativeState* pState, int, void* pUserData)
{
	// A snapshot of strong references keeps the resources alive while the array is filled.
	// Ownership of the array passes to the state.
	std::vector<Strong<CResource>> resources = Manager(pUserData)->GetResources();
	auto* pArray = new CArgumentArray(resources.size());
	for (CResource* pResource : resources)
		pArray->AddObject(pResource);
	pState->ReturnAndOwn(pArray);
	return true;
}

// exportFunction(name, function)
bool FunctionExportFunction(CNativeState* pState, int, void*)
{
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	CFunction* pFunction = pState->CheckFunction(1);
	if (!pFunction)
		return false;
	// Without a calling resource the export is dropped, but the call still succeeds.
	if (CResource* pResource = pState->GetResource())
		pResource->GetExports()->Set(name, new CArgumentFunction(pFunction));
	return true;
}

// openFile(name[, writable])
bool FunctionOpenFile(CNativeState* pState, int, void*)
{
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	bool bWritable = false;
	// The optional flag may be missing or null, both meaning false. Any other non-boolean value
	// fails the call.
	if (pState->GetArgumentCount() > 1 && !pState->IsNull(1) && !pState->CheckBoolean(1, bWritable))
		return false;
	CResource* pResource = pState->GetResource();
	// A null stream is returned when there is no calling resource or the file cannot be opened.
	Strong<Stream> pStream = pResource ? pResource->OpenFile(name, bWritable) : nullptr;
	pState->ReturnStream(pStream);
	return true;
}

// createFile(name)
bool FunctionCreateFile(CNativeState* pState, int, void*)
{
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	CResource* pResource = pState->GetResource();
	Strong<Stream> pStream = pResource ? pResource->CreateFile(name) : nullptr;
	pState->ReturnStream(pStream);
	return true;
}

// fileExists(name[, files[, directories]])
bool FunctionFileExists(CNativeState* pState, int, void*)
{
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	bool bFiles = true;
	bool bDirectories = true;
	// Both flags default to true, so fileExists(name) matches files and directories alike.
	if (pState->GetArgumentCount() > 1 && !pState->IsNull(1) && !pState->CheckBoolean(1, bFiles))
		return false;
	if (pState->GetArgumentCount() > 2 && !pState->IsNull(2) && !pState->CheckBoolean(2, bDirectories))
		return false;
	CResource* pResource = pState->GetResource();
	pState->ReturnBoolean(pResource && pResource->FileExists(name, bFiles, bDirectories));
	return true;
}

// loadTextFile(name)
bool FunctionLoadTextFile(CNativeState* pState, int, void*)
{
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	CResource* pResource = pState->GetResource();
	Strong<Stream> pStream = pResource ? pResource->OpenFile(name, false) : nullptr;
	// A file that cannot be opened yields null rather than an error. Only a bad name argument
	// fails the call.
	if (pStream.IsNull())
	{
		pState->ReturnNull();
		return true;
	}
	CTextReader reader(pStream);
	size_t uLength = 0;
	const char* pText = reader.GetText(&uLength);
	if (pText)
		pState->ReturnString(pText, uLength);
	else
		pState->ReturnNull();
	return true;
}

// saveTextFile(name, text)
bool FunctionSaveTextFile(CNativeState* pState, int, void*)
{
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	size_t uLength = 0;
	const char* text = pState->CheckString(1, &uLength);
	if (!text)
		return false;
	CResource* pResource = pState->GetResource();
	// CreateFile refuses archive-only resources, absolute names and names containing "..". Those
	// cases return null. Otherwise the result is whether the text writer succeeded.
	Strong<Stream> pStream = pResource ? pResource->CreateFile(name) : nullptr;
	if (pStream.IsNull())
	{
		pState->ReturnNull();
		return true;
	}
	pState->ReturnBoolean(CTextWriter(pStream, TEXT_ENCODING_UTF8).Write(text, uLength));
	return true;
}

// ---- Resource ----

template<class Getter>
bool ResourceGetter(CNativeState* pState, void* pUserData, Getter get)
{
	// Every Resource method and property goes through here. The call fails unless its this is a
	// Resource object; otherwise the getter runs on it.
	CResource* pResource;
	if (!pState->GetThis(Manager(pUserData)->GetResourceClass(), &pResource))
		return false;
	get(pResource);
	return true;
}

bool FunctionResourceGetName(CNativeState* pState, int, void* pUserData)
{
	return ResourceGetter(pState, pUserData, [pState](CResource* p) { pState->ReturnString(p->GetName()); });
}

bool FunctionResourceGetVersion(CNativeState* pState, int, void* pUserData)
{
	return ResourceGetter(pState, pUserData, [pState](CResource* p) { pState->ReturnString(p->GetVersion()); });
}

bool FunctionResourceGetAuthor(CNativeState* pState, int, void* pUserData)
{
	return ResourceGetter(pState, pUserData, [pState](CResource* p) { pState->ReturnString(p->GetAuthor()); });
}

bool FunctionResourceGetDescription(CNativeState* pState, int, void* pUserData)
{
	return ResourceGetter(pState, pUserData, [pState](CResource* p) { pState->ReturnString(p->GetDescription()); });
}

bool FunctionResourceIsStarted(CNativeState* pState, int, void* pUserData)
{
	return ResourceGetter(pState, pUserData, [pState](CResource* p) { pState->ReturnBoolean(p->IsRunning()); });
}

bool FunctionResourceIsStarting(CNativeState* pState, int, void* pUserData)
{
	return ResourceGetter(pState, pUserData, [pState](CResource* p) { pState->ReturnBoolean(p->IsStarting()); });
}

bool FunctionResourceGetExports(CNativeState* pState, int, void* pUserData)
{
	return ResourceGetter(pState, pUserData, [pState](CResource* p) {
		CArgumentMap* pExports = p->GetExports();
		// The extra reference is the one ReturnAndOwn takes over, so the resource keeps its own
		// reference to the map.
		pExports->AddRef();
		pState->ReturnAndOwn(pExports);
	});
}

bool FunctionResourceStart(CNativeState* pState, int, void* pUserData)
{
	return ResourceGetter(pState, pUserData, [pState](CResource* p) { pState->ReturnBoolean(p->Start()); });
}

bool FunctionResourceStop(CNativeState* pState, int, void* pUserData)
{
	return ResourceGetter(pState, pUserData, [pState](CResource* p) { pState->ReturnBoolean(p->Stop(false)); });
}

bool FunctionResourceRestart(CNativeState* pState, int, void* pUserData)
{
	return ResourceGetter(pState, pUserData, [pState](CResource* p) { pState->ReturnBoolean(p->Restart()); });
}

// Resource.getExport(name)
bool FunctionResourceGetExport(CNativeState* pState, int, void* pUserData)
{
	CResource* pResource;
	if (!pState->GetThis(Manager(pUserData)->GetResourceClass(), &pResource))
		return false;
	const char* name = pState->CheckString(0);
	if (!name)
		return false;
	// An unknown export name returns null rather than failing the call.
	CArgument* pValue = pResource->GetExports()->Get(name);
	if (pValue)
		pState->Return(pValue);
	else
		pState->ReturnNull();
	return true;
}

} // namespace

void CResourceMgr::RegisterFunctions(CScripting* pScripting)
{
	// Each native is registered with this manager as user data, which Manager() recovers.
	ReflectedNamespace& global = pScripting->m_Global;
	// "platform" names the hub's namespace, which every language has always shown in
	// place of a property of that name; the platform's name is platform.name.
	global.AddProperty(this, "thisResource", ARGUMENT_OBJECT, FunctionGetThisResource, NativeCallback(nullptr),
		"Resource: The resource of the running script");
	// In the signature strings, the letters follow the argument types in the descriptions.
	// Arguments after '|' are optional, and 't' marks the Resource object a method is called on.
	global.RegisterFunction("findResourceByName", "s", FunctionFindResourceByName, this,
		"(string name) -> Resource|null: The resource of that name");
	global.RegisterFunction("getResources", "", FunctionGetResources, this,
		"() -> Resource[]: Every loaded resource");
	// Registered as "c" although the name comes first; the native checks both.
	global.RegisterFunction("exportFunction", "c", FunctionExportFunction, this,
		"(function callback): Offers a function to other resources (see Resource.getExport)");
	global.RegisterFunction("openFile", "s|b", FunctionOpenFile, this,
		"(string path, boolean writable?) -> Stream|null: Opens a file of this resource");
	global.RegisterFunction("createFile", "s", FunctionCreateFile, this,
		"(string path) -> Stream|null: Creates (or empties) a file of this resource");
	global.RegisterFunction("fileExists", "s|bb", FunctionFileExists, this,
		"(string path, boolean files?, boolean directories?) -> boolean: Whether the resource has that file or directory");
	global.RegisterFunction("loadTextFile", "s", FunctionLoadTextFile, this,
		"(string path) -> string|null: The text of a file of this resource");
	global.RegisterFunction("saveTextFile", "ss", FunctionSaveTextFile, this,
		"(string path, string text) -> boolean|null: Writes the text to a file of this resource");

	// The class is kept so ResourceGetter and the getExport native can check that a method's this
	// is a Resource.
	m_pResourceClass = global.NewClass("Resource");
	// Each property is given a null second callback next to its getter.
	m_pResourceClass->AddProperty(this, "name", ARGUMENT_STRING, FunctionResourceGetName, NativeCallback(nullptr),
		"string: The name of the resource directory");
	m_pResourceClass->AddProperty(this, "version", ARGUMENT_STRING, FunctionResourceGetVersion, NativeCallback(nullptr));
	m_pResourceClass->AddProperty(this, "author", ARGUMENT_STRING, FunctionResourceGetAuthor, NativeCallback(nullptr));
	m_pResourceClass->AddProperty(this, "description", ARGUMENT_STRING, FunctionResourceGetDescription,
		NativeCallback(nullptr));
	m_pResourceClass->AddProperty(this, "isStarted", ARGUMENT_BOOLEAN, FunctionResourceIsStarted, NativeCallback(nullptr),
		"boolean: Whether the resource is running");
	m_pResourceClass->AddProperty(this, "isStarting", ARGUMENT_BOOLEAN, FunctionResourceIsStarting,
		NativeCallback(nullptr));
	m_pResourceClass->AddProperty(this, "exports", ARGUMENT_MAP, FunctionResourceGetExports, NativeCallback(nullptr),
		"table: The functions and values the resource exports, by name");
	// start, stop and restart return the boolean of the matching CResource method, so false covers
	// both refused and failed requests.
	m_pResourceClass->RegisterFunction("start", "t", FunctionResourceStart, this,
		"() -> boolean: Starts the resource");
	m_pResourceClass->RegisterFunction("stop", "t", FunctionResourceStop, this,
		"() -> boolean: Stops the resource");
	m_pResourceClass->RegisterFunction("restart", "t", FunctionResourceRestart, this,
		"() -> boolean: Stops and starts the resource");
	m_pResourceClass->RegisterFunction("getExport", "ts", FunctionResourceGetExport, this,
		"(string name) -> any: A function or value the resource exports");
}

} // namespace Vantor3D
