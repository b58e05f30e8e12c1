// The element tree behind the XML script classes.
#include "Engine/VantorHBF.h"
#include "Engine/VantorLog.h"
#include "Scripting/XMLFunctions.h"

namespace Vantor3D
{

// ---- elements ----

CXmlElement::CXmlElement(CXmlInterface* pInterface)
	: CBaseObject(pInterface->GetElementClass()), m_pInterface(pInterface), m_pChunk(new CElementChunk())
{
}

CXmlElement::CXmlElement(CXmlInterface* pInterface, CChunk* pChunk, CXmlElement* pParent)
	: CBaseObject(pInterface->GetElementClass()), m_pInterface(pInterface), m_pChunk(pChunk), m_pParent(pParent)
{
	VASSERT(pChunk);
	// A chunk with no parent may come with or without a parent element. A chunk that has a parent
	// must be wrapped under the element that wraps that parent chunk.
	VASSERT(!pChunk->GetParent() || (pParent && pChunk->GetParent() == pParent->m_pChunk));
	// Depth is the number of ancestors: a root gets 0, its child 1, and so on. The constructor
	// recurses through BuildChildren, so one call wraps the whole subtree.
	unsigned depth = 0;
	for (CXmlElement* pAncestor = pParent; pAncestor; pAncestor = pAncestor->GetParent())
		++depth;
	BuildChildren(depth);
}

CXmlElement::~CXmlElement()
{
	// Children that outlive this element keep their chunks; the rest go with theirs.
	for (size_t i = m_Children.size(); i-- > 0;)
		m_Children[i]->Detach();
	m_Children.clear();
	// The children were detached before their references were dropped, so deleting this chunk
	// frees only this chunk's own data. Any child chunk still in use goes with its own element.
	delete m_pChunk;
}

// Children are built only while depth is below CHUNK_MAX_DEPTH, so an element at that depth wraps
// its chunk but gets no child elements, even when the chunk has children.
void CXmlElement::BuildChildren(unsigned depth)
{
	// The loaders refuse deeper trees; this only guards hand-built ones.
	if (depth >= CHUNK_MAX_DEPTH)
		return;
	m_Children.reserve(m_pChunk->GetChildCount());
	for (size_t i = 0; i < m_pChunk->GetChildCount(); ++i)
	{
		CXmlElement* pChild = new CXmlElement(m_pInterface, m_pChunk->GetChild(i), this);
		// Adopt takes over the reference from new, so m_Children holds the only reference unless a
		// script fetches the child.
		m_Children.push_back(Strong<CXmlElement>::Adopt(pChild));
	}
}

void CXmlElement::Detach()
{
	m_pChunk->Orphan();
	m_pParent = nullptr;
}

void CXmlElement::Clear()
{
	std::vector<Strong<CXmlElement>> children;
	// Swapping first leaves m_Children empty before any child is detached or released. The old
	// children are released only at the end of the function, after the chunk has dropped its child
	// list.
	children.swap(m_Children);
	// Last first: each orphaning then takes nothing but the tail of the chunk list.
	for (size_t i = children.size(); i-- > 0;)
		children[i]->Detach();
	m_pChunk->ClearChildren();
}

const char* CXmlElement::GetName() const
{
	return m_pChunk->GetName();
}

const char* CXmlElement::GetText(size_t* pLength) const
{
	// Only element chunks carry text; any other chunk kind reports an empty string of length 0.
	auto* pElement = dynamic_cast<CElementChunk*>(m_pChunk);
	if (!pElement)
	{
		if (pLength)
			*pLength = 0;
		return "";
	}
	return pElement->GetText(pLength);
}

CArgumentMap* CXmlElement::GetAttributes() const
{
	auto* pElement = dynamic_cast<CElementChunk*>(m_pChunk);
	// Non-element chunks have no attribute map, so this returns null. Callers must handle that
	// case.
	return pElement ? pElement->GetAttributes() : nullptr;
}

const char* CXmlElement::GetAttribute(const char* name) const
{
	auto* pElement = dynamic_cast<CElementChunk*>(m_pChunk);
	return pElement ? pElement->Attribute(name) : nullptr;
}

// ---- documents ----

CXmlDocument::CXmlDocument(CXmlInterface* pInterface)
	: CBaseObject(pInterface->GetDocumentClass()), m_pInterface(pInterface)
{
}

bool CXmlDocument::Load(Stream* pStream)
{
	// A failed parse returns false and keeps any earlier root. A successful one replaces it with a
	// fresh element tree whose root has no parent, so depth counting starts at 0.
	CElementChunk* pRoot = CElementChunk::Load(pStream);
	if (!pRoot)
		return false;
	m_pRootElement = Strong<CXmlElement>::Adopt(new CXmlElement(m_pInterface, pRoot, nullptr));
	return true;
}

} // namespace Vantor3D
