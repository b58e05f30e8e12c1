// Reading meta.xml: dependencies, maps, scripts and client files, and publishing the
// client files under the HTTP document tree by the hash of their names.
#include "Scripting/Resource.h"

#include <strings.h>

#include <cstring>
#include <limits>
#include <string>
#include <new>

#include "Engine/VantorContext.h"
#include "Engine/VantorFileSystem.h"
#include "Engine/VantorHBF.h"
#include "Engine/VantorHash.h"
#include "Engine/VantorScripting.h"
#include "Engine/VantorStream.h"
#include "Scripting/ResourceMgr.h"

namespace Vantor3D
{

namespace
{

// Each resource's client files are copied into a subdirectory of this root named after the
// resource, one file per hash name.
const char PUBLISHED_ROOT[] = "/htdocs/resources";

// Calls visit on each direct child that is an element and whose name matches case-insensitively,
// in document order; chunks of other types are skipped. A visitor that returns false ends the
// walk, which is how the callers stop at the first bad element.
template<class Visitor>
void ForEachChild(const CElementChunk* pRoot, const char* name, Visitor visit)
{
	for (size_t i = 0; i < pRoot->GetChildCount(); ++i)
	{
		CChunk* pChild = pRoot->GetChild(i);
		if (pChild->GetType() != CHUNK_ELEMENT || strcasecmp(pChild->GetName(), name) != 0)
			continue;
		if (!visit(static_cast<const CElementChunk*>(pChild)))
			return;
	}
}

// 1 = server, 0 = client, -1 = neither.
int ParseSide(const char* type)
{
	// Matching ignores case, so "Server" and "SERVER" also give 1.
	if (strcasecmp(type, "server") == 0)
		return 1;
	if (strcasecmp(type, "client") == 0)
		return 0;
	return -1;
}

// Links a meta.xml language word to the script kind stored with the script and to the VM name the
// hub is asked for.
struct tLanguage
{
	const char* m_pWord;
	uint8_t m_ucKind;
	const char* m_pVM;
};

// The words of meta.xml and the VM that runs each.
const tLanguage LANGUAGES[] = {
	{"lua", RESOURCE_SCRIPT_LUA, "Lua"},
	{"javascript", RESOURCE_SCRIPT_JAVASCRIPT, "SpiderMonkey"},
	{"squirrel", RESOURCE_SCRIPT_SQUIRREL, "Squirrel"},
};

// Case-insensitive lookup; a word not in the table gives RESOURCE_SCRIPT_UNKNOWN, which the caller
// still stores.
uint8_t ParseLanguage(const char* language)
{
	for (const tLanguage& known : LANGUAGES)
	{
		if (strcasecmp(language, known.m_pWord) == 0)
			return known.m_ucKind;
	}
	return RESOURCE_SCRIPT_UNKNOWN;
}

// Finds the row for the kind and asks the hub whether that VM is loaded; a kind with no row gives
// false.
bool HasLanguage(CScripting* pScripting, uint8_t kind)
{
	for (const tLanguage& known : LANGUAGES)
	{
		if (known.m_ucKind == kind)
			return pScripting->GetVM(known.m_pVM) != nullptr;
	}
	return false;
}

// The words of the languages whose VM the hub has (every word without a hub).
std::string KnownLanguages(CScripting* pScripting)
{
	std::string words;
	for (const tLanguage& known : LANGUAGES)
	{
		// With no hub, nothing is skipped and every word is listed.
		if (pScripting && !pScripting->GetVM(known.m_pVM))
			continue;
		// The separator goes only between words, e.g. "lua, squirrel" when the SpiderMonkey VM is
		// absent.
		words += std::string(words.empty() ? "" : ", ") + known.m_pWord;
	}
	return words;
}

// The whole stream, or null on a short read (or a file too large to hold or send).
std::shared_ptr<const std::vector<uint8_t>> ReadWhole(Stream* pStream)
{
	// Lengths above the 32-bit maximum are refused before any allocation, which also keeps the
	// cast to size_t lossless where size_t is 32 bits.
	uint64_t uLength = pStream->GetLength();
	if (uLength > std::numeric_limits<uint32_t>::max())
		return nullptr;
	auto pData = std::make_shared<std::vector<uint8_t>>();
	// An allocation failure yields null, so resource loading does not see a thrown exception.
	try
	{
		pData->resize(static_cast<size_t>(uLength));
	}
	catch (const std::bad_alloc&)
	{
		return nullptr;
	}
	size_t uDone = 0;
	// Read may return fewer bytes than asked for, so the loop runs until the buffer is full; a
	// zero read before then means the stream gave fewer bytes than its length reported, and the
	// partial buffer is discarded.
	while (uDone < pData->size())
	{
		size_t uRead = pStream->Read(pData->data() + uDone, pData->size() - uDone);
		if (uRead == 0)
			return nullptr;
		uDone += uRead;
	}
	return pData;
}

} // namespace

// Fills the metadata, scripts and client file list from meta.xml, and copies the client files out
// only when publish is set. Publishing comes after every element has loaded, so any failing
// element leaves nothing copied. A parse failure returns false without a message here.
bool CResource::LoadMeta(bool publish)
{
	Strong<Stream> pMeta = OpenFile("meta.xml", false);
	if (pMeta.IsNull())
	{
		Context::LogError("unable to load meta.xml in resource %s!", m_Name.c_str());
		return false;
	}
	std::unique_ptr<CElementChunk> pRoot(CElementChunk::Load(pMeta));
	if (!pRoot)
		return false;

	// Holds the src of each accepted file element, in the same order as m_ClientFiles;
	// PublishClientFiles pairs the two lists by index.
	std::vector<std::string> fileSources;
	if (!LoadMetaElements(pRoot.get(), publish, fileSources))
		return false;
	if (publish)
		PublishClientFiles(fileSources);
	return true;
}

// Elements are handled in a fixed order: dependencies, then maps, then scripts, then files. The
// first failure in any group stops the rest and returns false. A missing author, version or
// description becomes an empty string.
bool CResource::LoadMetaElements(const CElementChunk* pRoot, bool publish, std::vector<std::string>& fileSources)
{
	const char* pName = m_Name.c_str();
	m_Dependencies.clear();
	const char* pAuthor = pRoot->Attribute("author");
	const char* pVersion = pRoot->Attribute("version");
	const char* pDescription = pRoot->Attribute("description");
	m_Author = pAuthor ? pAuthor : "";
	m_Version = pVersion ? pVersion : "";
	m_Description = pDescription ? pDescription : "";

	bool bOk = true;
	ForEachChild(pRoot, "dependency", [&](const CElementChunk* pElement) {
		const char* pSource = pElement->Attribute("src");
		CResource* pDependency = m_pManager ? m_pManager->FindResourceByName(pSource) : nullptr;
		if (!pDependency)
		{
			Context::LogWarn("Unable to find dependency %s for resource %s!", pSource ? pSource : "", pName);
			bOk = false;
			return false;
		}
		m_Dependencies.emplace_back(pDependency);
		return true;
	});
	if (!bOk)
		return false;

	// Scripts and client files are cleared only after every dependency is resolved; when one is
	// missing, the previous scripts and file list stay as they were.
	ClearScripts();
	m_ClientFiles.clear();

	ForEachChild(pRoot, "map", [&](const CElementChunk* pElement) {
		const char* pSource = pElement->Attribute("src");
		const char* pType = pElement->Attribute("type");
		// bOk is preset to false so that each error branch both logs and stops the walk; only a
		// successful ReadScript sets it back to true.
		bOk = false;
		if (!pSource)
			Context::LogError("src attribute missing on map element in resource %s!", pName);
		else if (!pType)
			Context::LogError("type attribute missing on map element in resource %s!", pName);
		else if (ParseSide(pType) < 0)
			Context::LogError("invalid type in resource %s!", pName);
		else
			bOk = ReadScript(pSource, "map", RESOURCE_SCRIPT_MAP, ParseSide(pType) == 1);
		return bOk;
	});
	if (!bOk)
		return false;

	ForEachChild(pRoot, "script", [&](const CElementChunk* pElement) {
		const char* pSource = pElement->Attribute("src");
		const char* pType = pElement->Attribute("type");
		const char* pLanguage = pElement->Attribute("language");
		bOk = false;
		if (!pSource)
			Context::LogError("src attribute missing on script element in resource %s!", pName);
		else if (!pType)
			Context::LogError("type attribute missing on script element in resource %s!", pName);
		else if (!pLanguage)
			Context::LogError("language attribute missing on script element in resource %s!", pName);
		else if (ParseSide(pType) < 0)
			Context::LogError("invalid type in resource %s!", pName);
		else
		{
			uint8_t ucKind = ParseLanguage(pLanguage);
			CScripting* pScripting = m_pManager ? m_pManager->GetScripting() : nullptr;
			// A known language whose VM this server lacks is as good as unknown for a server script.
			bool bRunnable = ucKind != RESOURCE_SCRIPT_UNKNOWN
				&& (ParseSide(pType) != 1 || !pScripting || HasLanguage(pScripting, ucKind));
			if (!bRunnable)
				Context::LogWarn("script %s in resource %s has the language \"%s\", which this server does not run; "
								 "the languages are %s.",
					pSource, pName, pLanguage, KnownLanguages(pScripting).c_str());
			// The script is read and stored even when it cannot run, so the warning alone does not
			// fail the resource; only a file that cannot be opened or read does.
			bOk = ReadScript(pSource, "script", ucKind, ParseSide(pType) == 1);
		}
		return bOk;
	});
	if (!bOk)
		return false;

	ForEachChild(pRoot, "file", [&](const CElementChunk* pElement) {
		const char* pSource = pElement->Attribute("src");
		const char* pType = pElement->Attribute("type");
		bOk = false;
		// A missing attribute fails the element before the file is opened.
		if (!pSource || !pType)
		{
			Context::LogError("src or type attribute missing on file element in resource %s!", pName);
			return false;
		}
		Strong<Stream> pStream = OpenFile(pSource, false);
		if (pStream.IsNull())
			Context::LogError("unable to load file %s in resource %s!", pSource, pName);
		else if (strcasecmp(pType, "client") != 0)
			Context::LogError("invalid type in resource %s!", pName);
		else
			bOk = AddClientFile(pSource, pStream, publish);
		// Only accepted files are recorded; since AddClientFile always returns true, every entry
		// in m_ClientFiles has a matching entry here.
		if (bOk)
			fileSources.emplace_back(pSource);
		return bOk;
	});
	return bOk;
}

// Reads the whole source into shared memory and appends it to the server or the client script
// list, with a path that joins the resource directory and src. A failure to open or read logs a
// message and returns false, which aborts LoadMetaElements.
bool CResource::ReadScript(const char* src, const char* element, uint8_t kind, bool server)
{
	Strong<Stream> pStream = OpenFile(src, false);
	if (pStream.IsNull())
	{
		Context::LogError("unable to load %s %s in resource %s!", element, src, m_Name.c_str());
		return false;
	}
	tScript script;
	script.m_ucKind = kind;
	script.m_Path = JoinPath(m_DirectoryPath, src);
	script.m_pData = ReadWhole(pStream);
	if (!script.m_pData)
	{
		Context::LogError("unable to read script %s in resource %s!", src, m_Name.c_str());
		return false;
	}
	(server ? m_ServerScripts : m_ClientScripts).push_back(std::move(script));
	return true;
}

bool CResource::AddClientFile(const char* src, Stream* pStream, bool publish)
{
	tClientFile file;
	// Names longer than MAX_CLIENT_FILE_NAME are cut, and strncpy leaves no terminator when it
	// fills the limit, hence the explicit one; m_szName needs MAX_CLIENT_FILE_NAME + 1 chars.
	strncpy(file.m_szName, src, MAX_CLIENT_FILE_NAME);
	file.m_szName[MAX_CLIENT_FILE_NAME] = '\0';
	// The published name comes from the possibly cut name, so it matches what is stored in
	// m_szName.
	std::string hash = PublishedFileName(file.m_szName);
	strncpy(file.m_szHash, hash.c_str(), HASH_LENGTH);
	file.m_szHash[HASH_LENGTH] = '\0';
	// The size and checksum are computed only when publishing.
	if (publish)
	{
		file.m_uSize = pStream->GetLength();
		std::vector<uint8_t> block(FILE_BLOCK_SIZE);
		CRC32Hash checksum;
		size_t uRead;
		// Computes a CRC32 over the stream read in FILE_BLOCK_SIZE pieces, until a read returns
		// zero.
		while ((uRead = pStream->Read(block.data(), block.size())) > 0)
			checksum.AddData(block.data(), uRead);
		file.m_uChecksum = checksum.Get();
	}
	m_ClientFiles.push_back(file);
	return true;
}

// Copies each client file to its hash name under PUBLISHED_ROOT and the resource name. A file
// whose hash is not full length, whose source cannot be opened or whose target cannot be created
// is skipped without a message. A short write ends the copy of that file but not the loop.
void CResource::PublishClientFiles(const std::vector<std::string>& fileSources)
{
	CFileSystem* pFileSystem = m_pManager ? m_pManager->GetFileSystem() : nullptr;
	if (!pFileSystem || m_ClientFiles.empty())
		return;
	const std::string directory = JoinPath(PUBLISHED_ROOT, m_Name);
	std::vector<uint8_t> block(FILE_BLOCK_SIZE);
	// Bounded by both lists, which are filled in step by LoadMetaElements.
	for (size_t i = 0; i < m_ClientFiles.size() && i < fileSources.size(); ++i)
	{
		const tClientFile& file = m_ClientFiles[i];
		// Only hashes of exactly HASH_LENGTH characters are used as target names.
		if (strlen(file.m_szHash) != HASH_LENGTH)
			continue;
		Strong<Stream> pSource = OpenFile(fileSources[i].c_str(), false);
		if (pSource.IsNull())
			continue;
		std::string target = JoinPath(directory, file.m_szHash);
		// The result of Create is adopted, so the target stream is released at the end of each
		// iteration.
		Strong<Stream> pTarget = Strong<Stream>::Adopt(pFileSystem->Create(target.c_str()));
		if (pTarget.IsNull())
			continue;
		size_t uRead;
		while ((uRead = pSource->Read(block.data(), block.size())) > 0)
		{
			if (pTarget->Write(block.data(), uRead) != uRead)
				break;
		}
	}
}

} // namespace Vantor3D
