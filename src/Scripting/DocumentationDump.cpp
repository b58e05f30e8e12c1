/*
 * Writes a snapshot of the scripting interface into a directory: the integer defines, the event
 * types, the command handlers and the reflected namespace tree as XML, then TypeScript, Lua and
 * luacheck definitions from generator functions. A small CXmlFile wrapper owns each tinyxml2
 * document and hands out elements. The Write helpers walk the reflection data recursively, adding
 * one element per namespace, class, property, function or parameter. DumpDocumentation is the
 * single entry point, and the command handler resolves the file system root and calls it with
 * whatever registries the manager has.
 */
#include "Scripting/DocumentationDump.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <tinyxml2.h>

#include "Engine/VantorArguments.h"
#include "Engine/VantorFileSystem.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorScripting.h"
#include "Scripting/EventHandlers.h"
#include "Scripting/ResourceMgr.h"

namespace Vantor3D
{

namespace
{

// Each entry becomes one line of the legend comment in Documentation.xml, and the empty entry
// gives a blank line under the heading.
const char* const MASK_LEGEND[] = {"Mask Values", "", "b - bool", "i - int32", "f - float", "s - string",
	"c - function/callback", "x - class/instance", "z - vector2D", "v - vector3D", "t - thiscall",
	"| - optional arguments", "* - infinite arguments", ". - any type"};

// Starts with a newline, indents every non-empty entry by eight spaces and ends each entry with a
// newline, then adds four trailing spaces, so tinyxml2 prints the comment's opening and closing
// marks on their own lines. For example, the first two entries yield a newline, eight spaces with
// Mask Values and a newline, then a bare newline for the empty entry.
std::string MaskLegend()
{
	std::string text = "\n";
	for (const char* line : MASK_LEGEND)
	{
		if (*line)
			text.append("        ").append(line);
		text += '\n';
	}
	return text + "    ";
}

// Maps an argument type code to the name shown in the Type attribute. Float and double both read
// as number, and any other code gives null, so WriteProperty leaves the attribute out.
const char* PropertyTypeName(uint8_t type)
{
	switch (type)
	{
	case ARGUMENT_NIL:
		return "void";
	case ARGUMENT_BOOLEAN:
		return "bool";
	case ARGUMENT_STRING:
		return "string";
	case ARGUMENT_INTEGER:
		return "int";
	case ARGUMENT_FLOAT:
	case ARGUMENT_DOUBLE:
		return "number";
	case ARGUMENT_NETOBJECT:
		return "NetObject";
	case ARGUMENT_OBJECT:
		return "Object";
	case ARGUMENT_VECTOR2D:
		return "Vector2D";
	case ARGUMENT_VECTOR3D:
		return "Vector3D";
	case ARGUMENT_VECTOR4D:
		return "Vector4D";
	case ARGUMENT_MATRIX4X4:
		return "Matrix4x4";
	case ARGUMENT_LONGINTEGER:
		return "int64";
	default:
		return nullptr;
	}
}

class CXmlFile
{
public:
	// The declaration goes in first so the saved file starts with the XML header, and the named
	// root element follows it. The document owns every node, so m_pRoot stays valid for as long as
	// the document lives.
	explicit CXmlFile(const char* root)
	{
		m_Document.InsertFirstChild(m_Document.NewDeclaration());
		m_pRoot = m_Document.NewElement(root);
		m_Document.InsertEndChild(m_pRoot);
	}

	// Creates a child element as the last child of pParent and returns it for attributes or
	// further children. pParent must belong to this document.
	tinyxml2::XMLElement* Add(tinyxml2::XMLElement* pParent, const char* name)
	{
		tinyxml2::XMLElement* pElement = m_Document.NewElement(name);
		pParent->InsertEndChild(pElement);
		return pElement;
	}
	void Comment(tinyxml2::XMLElement* pParent, const char* text) { pParent->InsertEndChild(m_Document.NewComment(text)); }
	// Writes the whole tree to path, replacing any earlier file of that name.
	void Save(const std::string& path) { m_Document.SaveFile(path.c_str()); }

	tinyxml2::XMLElement* GetRoot() const { return m_pRoot; }

private:
	tinyxml2::XMLDocument m_Document;
	tinyxml2::XMLElement* m_pRoot;
};

// Writes one Property element. Name and ReadOnly are always written, Obsolete only when set, Type
// only for known type codes, and ScriptType and Description only when non-empty.
void WriteProperty(CXmlFile& file, tinyxml2::XMLElement* pParent, const ReflectedProperty& property)
{
	tinyxml2::XMLElement* pElement = file.Add(pParent, "Property");
	pElement->SetAttribute("Name", property.GetName());
	pElement->SetAttribute("ReadOnly", property.IsReadOnly() ? "true" : "false");
	if (property.m_bObsolete)
		pElement->SetAttribute("Obsolete", "true");
	if (const char* type = PropertyTypeName(property.m_ucType))
		pElement->SetAttribute("Type", type);
	if (!property.m_DocType.empty())
		pElement->SetAttribute("ScriptType", property.m_DocType.c_str());
	if (!property.m_Description.empty())
		pElement->SetAttribute("Description", property.m_Description.c_str());
}

// Adds one child per parameter under the given element name, so the same code serves function
// Parameter children and event Argument children. Optional and Rest appear only when true.
void WriteParameters(CXmlFile& file, tinyxml2::XMLElement* pElement, const char* element,
	const std::vector<tDocParameter>& parameters)
{
	for (const tDocParameter& parameter : parameters)
	{
		tinyxml2::XMLElement* pParameter = file.Add(pElement, element);
		pParameter->SetAttribute("Name", parameter.m_Name.c_str());
		pParameter->SetAttribute("Type", parameter.m_Type.c_str());
		if (parameter.m_bOptional)
			pParameter->SetAttribute("Optional", "true");
		if (parameter.m_bRest)
			pParameter->SetAttribute("Rest", "true");
	}
}

// The documentation as extra attributes (Description, Returns) and Parameter children.
void WriteFunctionDoc(CXmlFile& file, tinyxml2::XMLElement* pElement, const tFunctionDoc& doc)
{
	// Without documentation the element keeps only what the caller wrote. With documentation,
	// Description is written even when empty, while Returns is skipped if empty.
	if (!doc.m_bPresent)
		return;
	pElement->SetAttribute("Description", doc.m_Description.c_str());
	if (!doc.m_Result.empty())
		pElement->SetAttribute("Returns", doc.m_Result.c_str());
	WriteParameters(file, pElement, "Parameter", doc.m_Parameters);
}

void WriteFunction(CXmlFile& file, tinyxml2::XMLElement* pParent, const ReflectedFunction& function)
{
	tinyxml2::XMLElement* pElement = file.Add(pParent, "Function");
	const char* name = function.m_Function.GetName();
	const char* mask = function.m_Function.GetMask();
	// A missing name or mask becomes an empty attribute rather than being left out.
	pElement->SetAttribute("Name", name ? name : "");
	pElement->SetAttribute("Mask", mask ? mask : "");
	pElement->SetAttribute("RequiredArguments", function.m_Function.CalcArgumentCount());
	if (function.m_bObsolete)
		pElement->SetAttribute("Obsolete", "true");
	WriteFunctionDoc(file, pElement, function.m_Doc);
}

// Works for any type whose m_Properties and m_Functions hold pointers, here namespaces and
// classes. Properties are written before functions.
template<class T>
void WriteMembers(CXmlFile& file, tinyxml2::XMLElement* pElement, const T& owner)
{
	for (const auto& pProperty : owner.m_Properties)
		WriteProperty(file, pElement, *pProperty);
	for (const auto& pFunction : owner.m_Functions)
		WriteFunction(file, pElement, *pFunction);
}

// Nesting follows the reflection tree. A Namespace element holds its own members, then one Class
// element per class, then its child namespaces, each written by a recursive call.
void WriteNamespace(CXmlFile& file, tinyxml2::XMLElement* pParent, const ReflectedNamespace& ns)
{
	tinyxml2::XMLElement* pElement = file.Add(pParent, "Namespace");
	pElement->SetAttribute("Name", ns.GetName());
	WriteMembers(file, pElement, ns);
	for (const auto& pClass : ns.m_Classes)
	{
		tinyxml2::XMLElement* pClassElement = file.Add(pElement, "Class");
		pClassElement->SetAttribute("Name", pClass->GetName());
		// A Constructor element is written only when the class has a constructor whose mask is
		// set, since the mask is its one required attribute.
		if (pClass->HasConstructor() && pClass->m_Constructor.m_Function.GetMask())
		{
			tinyxml2::XMLElement* pConstructor = file.Add(pClassElement, "Constructor");
			pConstructor->SetAttribute("Mask", pClass->m_Constructor.m_Function.GetMask());
			WriteFunctionDoc(file, pConstructor, pClass->m_Constructor.m_Doc);
		}
		WriteMembers(file, pClassElement, *pClass);
	}
	for (const auto& pChild : ns.m_Namespaces)
		WriteNamespace(file, pElement, *pChild);
}

// Binary mode keeps the text byte for byte. The result is true only when every byte was written
// and the file closed without error.
bool WriteText(const std::string& path, const std::string& text)
{
	FILE* pFile = fopen(path.c_str(), "wb");
	if (!pFile)
		return false;
	const bool bOk = fwrite(text.data(), 1, text.size(), pFile) == text.size();
	return fclose(pFile) == 0 && bOk;
}

} // namespace

const char TYPESCRIPT_DEFINITIONS_FILE[] = "ScriptInterface.d.ts";
const char LUA_DEFINITIONS_FILE[] = "ScriptInterface.lua";
const char LUACHECK_CONFIGURATION_FILE[] = "ScriptInterface.luacheckrc";

void DumpDocumentation(const std::string& directory, CScripting* pScripting,
	const EventHandlers::CEventHandlers* pEvents, const CCommandHandlers* pCommands)
{
	// An existing path counts as success, so repeated dumps reuse the directory. Any other mkdir
	// failure ends the dump before any file is written.
	if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)
		return;
	const std::string prefix = directory + "/";

	// Each registry is optional, and a null pointer skips the files it would produce.
	if (pScripting)
	{
		CXmlFile defines("Defines");
		for (const CDefineHandlers::IntDefine& define : pScripting->m_Defines.GetDefines())
		{
			tinyxml2::XMLElement* pElement = defines.Add(defines.GetRoot(), "Define");
			pElement->SetAttribute("Name", define.m_Name.c_str());
			// The unsigned value is written as a signed 32-bit number, so 4294967295 appears as
			// -1.
			pElement->SetAttribute("Value", static_cast<int32_t>(define.m_uValue));
		}
		defines.Save(prefix + "Defines.xml");
	}

	if (pEvents)
	{
		CXmlFile events("EventTypes");
		for (const auto& entry : pEvents->GetEventTypes())
		{
			const EventHandlers::CEventType& type = *entry.second;
			// Each EventType element is preceded by an XML comment holding the event's
			// description.
			events.Comment(events.GetRoot(), type.GetDescription());
			tinyxml2::XMLElement* pElement = events.Add(events.GetRoot(), "EventType");
			pElement->SetAttribute("Name", type.GetName());
			pElement->SetAttribute("Hash", type.GetKey());
			// -1 marks an event without a fixed argument count, so the Arguments attribute is left
			// out for it.
			if (type.GetArgumentCount() != -1)
				pElement->SetAttribute("Arguments", type.GetArgumentCount());
			pElement->SetAttribute("CanPreventDefault", type.CanPreventDefault() ? "true" : "false");
			WriteParameters(events, pElement, "Argument", type.GetArguments());
		}
		events.Save(prefix + "EventTypes.xml");
	}

	if (pCommands)
	{
		CXmlFile commands("Commands");
		for (const auto& entry : pCommands->GetHandlers())
		{
			tinyxml2::XMLElement* pElement = commands.Add(commands.GetRoot(), "Command");
			pElement->SetAttribute("Name", entry.second->m_Name.c_str());
			// The map key is written as the command's hash.
			pElement->SetAttribute("Hash", entry.first);
		}
		commands.Save(prefix + "Commands.xml");
	}

	if (pScripting)
	{
		CXmlFile documentation("Documentation");
		// The legend comment comes first under the root, ahead of every Mask attribute it
		// explains.
		documentation.Comment(documentation.GetRoot(), MaskLegend().c_str());
		WriteNamespace(documentation, documentation.GetRoot(), pScripting->m_Global);
		documentation.Save(prefix + "Documentation.xml");

		// The TypeScript and Lua generators also receive the event registry, which may be null
		// here. The luacheck generator receives only the scripting state.
		WriteText(prefix + TYPESCRIPT_DEFINITIONS_FILE, GenerateTypeScriptDefinitions(*pScripting, pEvents));
		WriteText(prefix + LUA_DEFINITIONS_FILE, GenerateLuaDefinitions(*pScripting, pEvents));
		WriteText(prefix + LUACHECK_CONFIGURATION_FILE, GenerateLuacheckConfiguration(*pScripting));
	}
}

void CDumpDocumentationCommandHandler::Execute(const char*, const char*, CBaseObject*)
{
	std::string root;
	// Nothing is dumped when there is no manager or file system, or when the root does not
	// resolve.
	CFileSystem* pFileSystem = m_pManager ? m_pManager->GetFileSystem() : nullptr;
	if (pFileSystem && pFileSystem->ResolvePath("/", root))
	{
		// A trailing slash is dropped, so a root of /data/ yields /data/Documentation rather than
		// a doubled slash.
		if (!root.empty() && root.back() == '/')
			root.pop_back();
		DumpDocumentation(root + "/Documentation", m_pManager->GetScripting(), m_pManager->GetEventHandlers(),
			m_pManager->GetCommandHandlers());
	}
	// The message is logged whenever handlers are set, whether or not the dump ran.
	if (m_pHandlers)
		m_pHandlers->GetLogger()->Log(LOGTYPE_INFO, "Documentation dumped");
}

} // namespace Vantor3D
