// Element chunks: XML elements as chunks, and the loader that reads element trees
// from either HBF files or XML text.
#include "Engine/VantorHBF.h"

#include <tinyxml2.h>

#include <cstring>

#include "Engine/VantorStream.h"
#include "HBFFile.h"
#include "StreamBounds.h"

namespace Vantor3D
{

namespace
{

// Builds the element chunk of an XML element and, recursively, of its child elements.
CElementChunk* BuildElement(const tinyxml2::XMLElement* pElement, unsigned depth)
{
	// Deeper nesting fails the whole build, using the same CHUNK_MAX_DEPTH limit as the binary
	// reader.
	if (depth > CHUNK_MAX_DEPTH)
		return nullptr;
	std::unique_ptr<CElementChunk> pChunk(new CElementChunk());
	pChunk->SetName(pElement->Name());

	const tinyxml2::XMLNode* pFirst = pElement->FirstChild();
	// Only text that comes before any other child node becomes the element's text:
	// <a>hi<b/>there</a> keeps "hi", while <a><b/>hi</a> keeps none.
	if (pFirst && pFirst->ToText())
		pChunk->SetText(pFirst->Value());

	for (const tinyxml2::XMLAttribute* pAttribute = pElement->FirstAttribute(); pAttribute;
		 pAttribute = pAttribute->Next())
		pChunk->SetAttribute(pAttribute->Name(), pAttribute->Value());

	for (const tinyxml2::XMLElement* pChild = pElement->FirstChildElement(); pChild;
		 pChild = pChild->NextSiblingElement())
	{
		CElementChunk* pChildChunk = BuildElement(pChild, depth + 1);
		// A failing child drops the whole subtree; the unique_ptr deletes what was built, and the
		// chunk destructor takes the attached children with it.
		if (!pChildChunk)
			return nullptr;
		pChunk->AddChild(pChildChunk);
	}
	// The caller owns the returned tree.
	return pChunk.release();
}

CElementChunk* LoadXML(Stream* pStream)
{
	CTextReader reader(pStream);
	size_t uLength = 0;
	const char* szText = reader.GetText(&uLength);
	// Null or empty text yields no element.
	if (!szText || uLength == 0)
		return nullptr;

	tinyxml2::XMLDocument document;
	if (document.Parse(szText, uLength) != tinyxml2::XML_SUCCESS)
		return nullptr;
	const tinyxml2::XMLElement* pRoot = document.RootElement();
	return pRoot ? BuildElement(pRoot, 0) : nullptr;
}

} // namespace

// Each element starts with its own empty attribute map, adopting the map's initial reference.
CElementChunk::CElementChunk() : CChunk(CHUNK_ELEMENT), m_pAttributes(Strong<CArgumentMap>::Adopt(new CArgumentMap()))
{
}

CElementChunk::~CElementChunk() = default;

CElementChunk* CElementChunk::Load(Stream* pStream)
{
	if (!pStream)
		return nullptr;
	int64_t iStart = pStream->Tell();
	uint8_t rgMagic[4];
	// Binary files begin with the three bytes "HBF"; the fourth byte is passed on to ReadHBFBody.
	if (ReadExact(pStream, rgMagic, sizeof(rgMagic)) && memcmp(rgMagic, "HBF", 3) == 0)
	{
		std::unique_ptr<CRootChunk> pRoot(ReadHBFBody(pStream, rgMagic[3]));
		// The document is the root's first child and must be an element chunk.
		CChunk* pDocument = pRoot ? pRoot->GetChild(0) : nullptr;
		CElementChunk* pElement = dynamic_cast<CElementChunk*>(pDocument);
		if (!pElement)
			return nullptr;
		// Detached so it survives when pRoot deletes the rest of the tree; the caller owns it.
		pElement->Orphan();
		return pElement;
	}
	// Text: decoded from where the loader started (the start of a freshly opened file).
	if (!pStream->Seek(static_cast<long>(iStart < 0 ? 0 : iStart), SEEK_SET))
		return nullptr;
	return LoadXML(pStream);
}

// Payload: the text as an argument string, then the attributes as an argument map.
bool CElementChunk::ReadData(Stream* pStream)
{
	m_Text.clear();
	m_pAttributes->Clear();
	// An empty payload leaves both the text and the attributes empty.
	if (GetRemainingBytes(pStream) == 0)
		return true;
	return ReadLengthPrefixed(pStream, m_Text) && m_pAttributes->Read(pStream);
}

bool CElementChunk::WriteData(Stream* pStream) const
{
	return CBinaryWriter(pStream).WriteString(m_Text.data(), m_Text.size()) && m_pAttributes->Write(pStream);
}

const char* CElementChunk::GetText(size_t* length) const
{
	if (length)
		*length = m_Text.size();
	return m_Text.c_str();
}

void CElementChunk::SetText(const char* text, size_t length)
{
	// Null text sets empty text whatever the length.
	m_Text.assign(text ? text : "", text ? length : 0);
}

void CElementChunk::SetText(const char* text)
{
	m_Text = text ? text : "";
}

const char* CElementChunk::Attribute(const char* name, size_t* length) const
{
	if (!name)
		return nullptr;
	CArgument* pValue = m_pAttributes->Get(name);
	// Attributes that are not strings read as missing.
	if (!pValue || !pValue->IsString())
		return nullptr;
	return pValue->ToString(length);
}

void CElementChunk::SetAttribute(const char* name, const char* value)
{
	// Null names are ignored.
	if (name)
		m_pAttributes->Set(name, new CArgumentString(value));
}

CElementChunk* CElementChunk::FindElement(const char* name, size_t start) const
{
	// Matches element children only, by name and ignoring case, starting at child index start.
	return dynamic_cast<CElementChunk*>(FindChunk(CHUNK_ELEMENT, start, name));
}

} // namespace Vantor3D
