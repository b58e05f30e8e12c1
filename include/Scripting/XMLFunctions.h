// Read-only XML documents for scripts: `XmlDocument` loads an element tree from a
// script Stream (XML text or the binary chunk format) and `XmlElement` exposes its
// names, text, attributes and children.
#pragma once

#include <cstddef>
#include <vector>

#include "Engine/VantorBase.h"
#include "Engine/VantorReference.h"

namespace Vantor3D
{

class CArgumentMap;
class CChunk;
class CElementChunk;
class CScripting;
class CXmlInterface;
class ReflectedClass;
class Stream;

// One element of a loaded tree. It owns its chunk: while its parent element lives the
// chunk sits in the parent's chunk, and it leaves that chunk when the element goes.
class CXmlElement : public CBaseObject
{
public:
	// An empty, detached element.
	explicit CXmlElement(CXmlInterface* pInterface);
	// Wraps `pChunk` and, recursively, its children. A detached chunk becomes the
	// element's own; one attached below `pParent`'s chunk stays there.
	CXmlElement(CXmlInterface* pInterface, CChunk* pChunk, CXmlElement* pParent);
	~CXmlElement() override;

	const char* GetName() const;
	const char* GetText(size_t* pLength) const;
	// The attributes; null for a chunk that is not an element.
	CArgumentMap* GetAttributes() const;
	// The attribute's string value (name matched exactly), else null.
	const char* GetAttribute(const char* name) const;

	CXmlElement* GetParent() const { return m_pParent; }
	size_t GetChildCount() const { return m_Children.size(); }
	CXmlElement* GetChild(size_t index) const { return index < m_Children.size() ? m_Children[index].GetPointer() : nullptr; }
	CChunk* GetChunk() const { return m_pChunk; }

	// Removes every child from the tree and from the list; children still referenced
	// elsewhere become detached elements of their own.
	void Clear();

private:
	void BuildChildren(unsigned depth);
	// Takes the chunk out of the parent's chunk and forgets the parent.
	void Detach();

	CXmlInterface* m_pInterface;
	CChunk* m_pChunk;
	Weak<CXmlElement> m_pParent;
	std::vector<Strong<CXmlElement>> m_Children;
};

class CXmlDocument : public CBaseObject
{
public:
	explicit CXmlDocument(CXmlInterface* pInterface);

	// Parses from the stream's current position; on failure the previous root stays.
	bool Load(Stream* pStream);
	CXmlElement* GetRootElement() const { return m_pRootElement; }

private:
	CXmlInterface* m_pInterface;
	Strong<CXmlElement> m_pRootElement;
};

// Registers the two classes; created by the resource manager.
class CXmlInterface
{
public:
	explicit CXmlInterface(CScripting* pScripting);
	CXmlInterface(const CXmlInterface&) = delete;
	CXmlInterface& operator=(const CXmlInterface&) = delete;

	// Registers `XmlElement` and `XmlDocument` in the hub's global namespace.
	void RegisterFunctions();

	CScripting* GetScripting() const { return m_pScripting; }
	ReflectedClass* GetElementClass() const { return m_pElementClass; }
	ReflectedClass* GetDocumentClass() const { return m_pDocumentClass; }

private:
	CScripting* m_pScripting;
	ReflectedClass* m_pElementClass = nullptr;
	ReflectedClass* m_pDocumentClass = nullptr;
};

} // namespace Vantor3D
