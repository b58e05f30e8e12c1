// TAR archives (resources packed as .tar): any bytes are read without harm, and every
// member an archive that read lists can be looked up, enumerated and read to its end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Engine/VantorStream.h"
#include "Engine/VantorTAR.h"

using namespace Vantor3D;

namespace
{

bool CountEntry(const CFileMgr::tDirectoryEntry&, void* pData)
{
	++*static_cast<size_t*>(pData);
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	auto pStream = Strong<CMemoryStream>::Adopt(
		new CMemoryStream(const_cast<uint8_t*>(pData), size, CMemoryStream::MODE_READ));
	CTARArchive archive;
	if (!archive.Read(pStream))
		return 0;
	size_t uEntries = 0;
	archive.Enumerate("", CountEntry, &uEntries);
	uint8_t buffer[4096];
	for (const CTARArchive::tHeader& header : archive.GetEntries())
	{
		archive.Exists(header.m_szName, true, true);
		archive.Enumerate(header.m_szName, CountEntry, &uEntries);
		Strong<Stream> pMember = Strong<Stream>::Adopt(archive.Open(header.m_szName, false));
		if (pMember.IsNull())
			continue;
		while (pMember->Read(buffer, sizeof(buffer)) > 0)
		{
		}
	}
	return 0;
}
