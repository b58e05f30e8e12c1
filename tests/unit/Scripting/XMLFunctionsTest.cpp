/*
 * Tests the XmlDocument and XmlElement classes by calling their reflected methods and property
 * getters directly, the way a script would reach them. Each test loads text or binary chunk bytes
 * through a script Stream held in tStream, then walks the tree with Property and Method. Both
 * helpers return a tNativeResult that carries either a value or the native error text. The last
 * test repeats a walk inside a Lua VM to show that the same values and error messages reach script
 * code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/VantorHBF.h"
#include "Engine/VantorStream.h"
#include "LuaScripting/LuaScripting.h"
#include "NativeCallHelpers.h"
#include "Support/ScriptTestSupport.h"
#include "Scripting/XMLFunctions.h"

using namespace Vantor3D;
using namespace ScriptingTest;

namespace
{

// Besides the root element, the sample holds a declaration, a processing instruction and two
// comments. None of these count as children, and names keep their case, such as "Second".
const char SAMPLE[] = R"(<?xml version="1.0"?>
<?xml-stylesheet href="style.xsl"?>
<!-- settings of a resource -->
<Settings Version="3">
	<first on="true"/>
	<!-- not an element -->
	<Second label="two" ratio="2.5">second text</Second>
	<third><deep name="x"/></third>
</Settings>
)";

class XMLFunctionsTest : public testing::Test
{
protected:
	// Both objects register their natives here. m_Xml is given m_Hub's address, which works
	// because m_Hub is declared first.
	XMLFunctionsTest() : m_Hub(nullptr), m_Xml(&m_Hub)
	{
		m_Hub.RegisterFunctions();
		m_Xml.RegisterFunctions();
	}

	Strong<CBaseObject> Construct(ReflectedClass* pClass)
	{
		return Strong<CBaseObject>::Adopt(Reflection::Construct(&m_Hub, pClass));
	}

	// A script Stream over a copy of `text`, positioned at `position`; closed when the
	// test lets go of it, as a script would.
	struct tStream
	{
		Strong<CScriptStream> m_pStream;
		// A temporary tStream passed to load stays open for the whole call and is closed at the
		// end of that full expression.
		~tStream()
		{
			if (m_pStream)
				m_pStream->Close();
		}
		operator CBaseObject*() const { return m_pStream; }
	};

	tStream NewStream(const std::string& text, long position = 0)
	{
		// The text is written first and the stream is then sought to position, so a reader starts
		// there.
		auto pStream = Strong<Stream>::Adopt(new CUnlimitedStream());
		pStream->Write(text.data(), text.size());
		pStream->Seek(position, SEEK_SET);
		return tStream{Strong<CScriptStream>::Adopt(new CScriptStream(m_Hub.m_Global.m_pStreamClass, pStream))};
	}

	// The explicit conversion makes the template Method get a CBaseObject* instead of deducing T
	// as tStream.
	static CBaseObject* AsObject(const tStream& stream) { return stream; }

	tNativeResult Method(CBaseObject* pThis, const char* name) { return Method(pThis, name, CArguments()); }

	tNativeResult Method(CBaseObject* pThis, const char* name, const CArguments& arguments)
	{
		ReflectedClass* pClass = pThis->GetReflectedClass();
		// When pThis has no class, a null function is passed on to CallReflected as it is.
		ReflectedFunction* pFunction = pClass ? pClass->GetFunction(name) : nullptr;
		return CallReflected(&m_Hub, nullptr, pFunction, arguments, pThis);
	}

	template<class T>
	tNativeResult Method(CBaseObject* pThis, const char* name, T value)
	{
		CArguments arguments;
		AddValue(arguments, value);
		// The cast selects the non-template overload that takes const CArguments&, so this call
		// cannot resolve back into this template.
		return Method(pThis, name, static_cast<const CArguments&>(arguments));
	}

	// Runs the property's getter through a fresh CNativeState with an empty argument list and
	// pThis as this. It returns the getter's return value on success, or the text from GetError on
	// failure.
	tNativeResult Property(CBaseObject* pThis, const char* name)
	{
		tNativeResult result;
		ReflectedProperty* pProperty = pThis->GetReflectedClass()->GetProperty(name);
		if (!pProperty)
		{
			// A missing property fails the test and gives back a default result with no value.
			ADD_FAILURE() << "no property " << name;
			return result;
		}
		CArguments none;
		CNativeState state(&m_Hub, nullptr, &none);
		state.SetThis(pThis);
		result.m_bSucceeded = pProperty->m_Getter.Call(&state, 0, pProperty->m_pUserData);
		if (result.m_bSucceeded)
			result.m_pValue = state.m_RVal.GetReturnArgument();
		else
			result.m_Error = GetError();
		return result;
	}

	// Text and Integer dereference the value without a check, so use them only for properties that
	// exist and whose getter succeeds.
	std::string Text(CBaseObject* pThis, const char* property) { return Property(pThis, property).m_pValue->ToString(); }

	int64_t Integer(CBaseObject* pThis, const char* property)
	{
		// Starting at -1 makes a failed conversion show up in the comparison.
		int64_t value = -1;
		EXPECT_TRUE(Property(pThis, property).m_pValue->ToNumber(value));
		return value;
	}

	std::vector<CBaseObject*> Children(CBaseObject* pElement)
	{
		std::vector<CBaseObject*> children;
		tNativeResult result = Property(pElement, "children");
		EXPECT_EQ(result.m_pValue->GetType(), ARGUMENT_ARRAY);
		auto* pArray = static_cast<CArgumentArray*>(result.m_pValue.GetPointer());
		for (size_t i = 0; i < pArray->GetArrayCount(); ++i)
			children.push_back(pArray->GetAt(i)->ToObject());
		return children;
	}

	// A document loaded from `text`, and its root element.
	Strong<CBaseObject> Load(const std::string& text, Strong<CBaseObject>* pRoot = nullptr)
	{
		Strong<CBaseObject> pDocument = Construct(m_Xml.GetDocumentClass());
		// A load that returns anything but true fails the test, yet the document is still returned
		// to the caller.
		EXPECT_TRUE(Method(pDocument, "load", AsObject(NewStream(text))).IsTrue());
		if (pRoot)
			*pRoot = Property(pDocument, "rootElement").GetObject();
		return pDocument;
	}

	CScripting m_Hub;
	CXmlInterface m_Xml;
};

TEST_F(XMLFunctionsTest, LoadedTreeKeepsDocumentOrderCaseAndParents)
{
	Strong<CBaseObject> pRoot;
	Strong<CBaseObject> pDocument = Load(SAMPLE, &pRoot);
	ASSERT_NE(pRoot, nullptr);
	EXPECT_EQ(pRoot->GetReflectedClass(), m_Xml.GetElementClass());
	EXPECT_EQ(Text(pRoot, "name"), "Settings");
	// The root has no parent, so parent reads as nil.
	EXPECT_EQ(Property(pRoot, "parent").m_pValue->GetType(), ARGUMENT_NIL);
	// Three, not five: the comments between the elements are not counted.
	EXPECT_EQ(Integer(pRoot, "childrenCount"), 3);

	std::vector<CBaseObject*> children = Children(pRoot);
	ASSERT_EQ(children.size(), 3u);
	const char* rgNames[] = {"first", "Second", "third"};
	for (size_t i = 0; i < children.size(); ++i)
	{
		EXPECT_EQ(Text(children[i], "name"), rgNames[i]);
		EXPECT_EQ(Property(children[i], "parent").GetObject(), pRoot.GetPointer());
	}
	EXPECT_EQ(Text(children[1], "text"), "second text");
	// A self-closing element reads as empty text.
	EXPECT_EQ(Text(children[0], "text"), "");
	CBaseObject* pDeep = Children(children[2]).at(0);
	EXPECT_EQ(Property(pDeep, "parent").GetObject(), children[2]);

	// The attributes come as a copy: changing it changes nothing in the tree.
	tNativeResult attributes = Property(children[1], "attributes");
	ASSERT_EQ(attributes.m_pValue->GetType(), ARGUMENT_MAP);
	auto* pMap = static_cast<CArgumentMap*>(attributes.m_pValue.GetPointer());
	EXPECT_EQ(pMap->GetCount(), 2u);
	EXPECT_STREQ(pMap->Get("label")->ToString(), "two");
	// Changing the copied map leaves the element alone, and its label still reads "two".
	pMap->Set("label", new CArgumentString("changed"));
	EXPECT_EQ(Method(children[1], "getStringAttribute", "label").m_pValue->ToString(), std::string("two"));
}

TEST_F(XMLFunctionsTest, AttributeGettersConvertOrRaiseTheMissingAttributeError)
{
	struct tCase
	{
		const char* m_Getter;
		const char* m_Value;
		const char* m_Expected; // printed result, or the error text
		bool m_bError;
	};
	// getBoolAttribute accepts exactly "true", "1", "false" and "0". Any other text, even "True"
	// or "", fails with the same message as a missing attribute. The numeric getters read a
	// leading number and ignore the rest, giving 0 when there is none, and "4000000000" comes back
	// whole although it is larger than 32 bits.
	const tCase rgCases[] = {
		{"getStringAttribute", "a b", "a b", false},
		{"getBoolAttribute", "true", "true", false},
		{"getBoolAttribute", "1", "true", false},
		{"getBoolAttribute", "false", "false", false},
		{"getBoolAttribute", "0", "false", false},
		{"getBoolAttribute", "True", "attribute v doesn't exist", true},
		{"getBoolAttribute", "yes", "attribute v doesn't exist", true},
		{"getBoolAttribute", "", "attribute v doesn't exist", true},
		{"getIntegerAttribute", "12abc", "12", false},
		{"getIntegerAttribute", "-7", "-7", false},
		{"getIntegerAttribute", "abc", "0", false},
		{"getIntegerAttribute", "4000000000", "4000000000", false},
		{"getFloatAttribute", "2.5", "2.5", false},
		{"getFloatAttribute", "1e3x", "1000", false},
		{"getFloatAttribute", "none", "0", false},
	};
	for (const tCase& test : rgCases)
	{
		SCOPED_TRACE(std::string(test.m_Getter) + " of \"" + test.m_Value + "\"");
		Strong<CBaseObject> pRoot;
		// Each case loads its own one-element document, with the value in attribute v.
		Strong<CBaseObject> pDocument = Load(std::string("<e v=\"") + test.m_Value + "\"/>", &pRoot);
		ASSERT_NE(pRoot, nullptr);
		tNativeResult result = Method(pRoot, test.m_Getter, "v");
		if (test.m_bError)
		{
			EXPECT_FALSE(result.m_bSucceeded);
			EXPECT_EQ(result.m_Error, test.m_Expected);
			continue;
		}
		ASSERT_TRUE(result.m_bSucceeded) << result.m_Error;
		std::string printed;
		// The order of checks matters: booleans first, then floats, then strings, and anything
		// else is read as an integer.
		if (result.m_pValue->IsBoolean())
			printed = result.m_pValue->ToBoolean() ? "true" : "false";
		else if (result.m_pValue->GetType() == ARGUMENT_FLOAT)
		{
			double value = 0;
			result.m_pValue->ToNumber(value);
			// std::to_string prints six decimals, so the zeros and then the dot are trimmed. For
			// example 2.5 becomes "2.500000" and then "2.5", and 1000 becomes "1000.000000", then
			// "1000." and finally "1000".
			printed = std::to_string(value);
			printed.erase(printed.find_last_not_of('0') + 1);
			if (printed.back() == '.')
				printed.pop_back();
		}
		else if (result.m_pValue->IsString())
			printed = result.m_pValue->ToString();
		else
		{
			int64_t value = 0;
			result.m_pValue->ToNumber(value);
			printed = std::to_string(value);
		}
		EXPECT_EQ(printed, test.m_Expected);
	}

	// Names match exactly, and every getter reports a missing one.
	Strong<CBaseObject> pRoot;
	Strong<CBaseObject> pDocument = Load("<e Name=\"1\"/>", &pRoot);
	for (const char* getter : {"getStringAttribute", "getBoolAttribute", "getIntegerAttribute", "getFloatAttribute"})
	{
		tNativeResult result = Method(pRoot, getter, "name");
		EXPECT_FALSE(result.m_bSucceeded) << getter;
		EXPECT_EQ(result.m_Error, "attribute name doesn't exist") << getter;
	}
	// A name that is not a string fails the argument check.
	EXPECT_EQ(Method(pRoot, "getStringAttribute", 5).m_Error, "Expected string for argument 1");
}

TEST_F(XMLFunctionsTest, ClearEmptiesTheElementAndDetachesChildrenStillHeld)
{
	Strong<CBaseObject> pRoot;
	Strong<CBaseObject> pDocument = Load(SAMPLE, &pRoot);
	Strong<CBaseObject> pThird = Children(pRoot).at(2);
	Strong<CBaseObject> pDeep = Children(pThird).at(0);

	EXPECT_TRUE(Method(pRoot, "clear").m_bSucceeded);
	EXPECT_EQ(Integer(pRoot, "childrenCount"), 0);
	EXPECT_TRUE(Children(pRoot).empty());
	// The chunk behind the element loses its children as well, not only the script-side list.
	EXPECT_EQ(static_cast<CXmlElement*>(pRoot.GetPointer())->GetChunk()->GetChildCount(), 0u);

	// The held child is a detached subtree of its own now.
	EXPECT_EQ(Property(pThird, "parent").m_pValue->GetType(), ARGUMENT_NIL);
	EXPECT_EQ(Text(pThird, "name"), "third");
	// The held subtree keeps what it had: deep still names third as its parent and still has its
	// attribute.
	EXPECT_EQ(Property(pDeep, "parent").GetObject(), pThird.GetPointer());
	EXPECT_EQ(Method(pDeep, "getStringAttribute", "name").m_pValue->ToString(), std::string("x"));
}

TEST_F(XMLFunctionsTest, ElementsOutliveTheirDocumentAndAncestors)
{
	Strong<CBaseObject> pDeep;
	{
		// The document and its root are released at the end of this block, and only pDeep is held
		// after it.
		Strong<CBaseObject> pRoot;
		Strong<CBaseObject> pDocument = Load(SAMPLE, &pRoot);
		pDeep = Children(Children(pRoot).at(2)).at(0);
	}
	// With its ancestors released, deep has a nil parent but keeps its name and attribute.
	EXPECT_EQ(Property(pDeep, "parent").m_pValue->GetType(), ARGUMENT_NIL);
	EXPECT_EQ(Text(pDeep, "name"), "deep");
	EXPECT_EQ(Method(pDeep, "getStringAttribute", "name").m_pValue->ToString(), std::string("x"));
}

TEST_F(XMLFunctionsTest, FailedLoadsKeepThePreviousRoot)
{
	Strong<CBaseObject> pRoot;
	Strong<CBaseObject> pDocument = Load(SAMPLE, &pRoot);
	// Empty text, text without markup, mismatched or unterminated markup and several byte strings
	// must all fail to load.
	const std::string rgBad[] = {
		"",
		"plain text, not markup",
		"<open><unclosed></open>",
		"<a attr=\"no end></a>",
		std::string("HBF\x08\xff\xff\xff\xff", 8),
		std::string("HBF", 3),
		std::string("\0\0\0\0", 4),
	};
	for (const std::string& text : rgBad)
	{
		tNativeResult result = Method(pDocument, "load", AsObject(NewStream(text)));
		// Every failed load returns false and leaves rootElement on the same element as before.
		EXPECT_TRUE(result.IsFalse()) << text;
		EXPECT_EQ(Property(pDocument, "rootElement").GetObject(), pRoot.GetPointer()) << text;
	}

	// A document that never loaded has a nil root, and a failed load keeps it nil.
	Strong<CBaseObject> pEmpty = Construct(m_Xml.GetDocumentClass());
	EXPECT_EQ(Property(pEmpty, "rootElement").m_pValue->GetType(), ARGUMENT_NIL);
	EXPECT_TRUE(Method(pEmpty, "load", AsObject(NewStream("<<<"))).IsFalse());
	EXPECT_EQ(Property(pEmpty, "rootElement").m_pValue->GetType(), ARGUMENT_NIL);
}

TEST_F(XMLFunctionsTest, LoadTakesOnlyOpenStreamsAndReadsFromTheirPosition)
{
	Strong<CBaseObject> pDocument = Construct(m_Xml.GetDocumentClass());
	// A string and an object that is not a stream both fail the Stream check for argument 1.
	EXPECT_EQ(Method(pDocument, "load", "<a/>").m_Error, "Expected Stream for argument 1");
	EXPECT_EQ(Method(pDocument, "load", pDocument.GetPointer()).m_Error, "Expected Stream for argument 1");
	tStream closed = NewStream("<a/>");
	closed.m_pStream->Close();
	// A closed stream fails with its own message.
	EXPECT_EQ(Method(pDocument, "load", AsObject(closed)).m_Error, "Stream closed");

	const std::string prefixed = "garbage before<later a=\"1\"/>";
	// "garbage before" is 14 characters long, so a stream at position 14 starts at "<later" and
	// the load succeeds.
	EXPECT_TRUE(Method(pDocument, "load", AsObject(NewStream(prefixed, 14))).IsTrue());
	EXPECT_EQ(Text(Property(pDocument, "rootElement").GetObject(), "name"), "later");

	// Methods refuse a `this` of another class.
	ReflectedFunction* pClear = m_Xml.GetElementClass()->GetFunction("clear");
	// Calling an element method with a document as this fails with the type error for this.
	EXPECT_EQ(CallReflected(&m_Hub, nullptr, pClear, CArguments(), pDocument).m_Error, "XmlElement expected for 'this'");
}

TEST_F(XMLFunctionsTest, ReadsBinaryChunkFilesToo)
{
	// Builds a two-level chunk tree, saves it with SaveHBF and copies the bytes into a string, so
	// that Load feeds them through the same path as text.
	CElementChunk source;
	source.SetName("Map");
	source.SetAttribute("size", "42");
	auto* pChild = new CElementChunk();
	pChild->SetName("spawn");
	pChild->SetText("here", 4);
	source.AddChild(pChild);
	auto pFile = Strong<Stream>::Adopt(new CUnlimitedStream());
	ASSERT_TRUE(source.SaveHBF(pFile, false));
	std::string bytes(static_cast<size_t>(pFile->GetLength()), '\0');
	pFile->Seek(0, SEEK_SET);
	ASSERT_EQ(pFile->Read(bytes.data(), bytes.size()), bytes.size());

	Strong<CBaseObject> pRoot;
	Strong<CBaseObject> pDocument = Load(bytes, &pRoot);
	ASSERT_NE(pRoot, nullptr);
	EXPECT_EQ(Text(pRoot, "name"), "Map");
	int32_t size = 0;
	// The attribute was stored as the text "42", and getIntegerAttribute converts it to a number.
	EXPECT_TRUE(Method(pRoot, "getIntegerAttribute", "size").m_pValue->ToNumber(size));
	EXPECT_EQ(size, 42);
	EXPECT_EQ(Text(Children(pRoot).at(0), "text"), "here");
}

TEST_F(XMLFunctionsTest, NewElementIsEmptyAndDetached)
{
	// A constructed element has no name, text, children, parent or attributes, and clear still
	// succeeds on it.
	Strong<CBaseObject> pElement = Construct(m_Xml.GetElementClass());
	ASSERT_NE(pElement, nullptr);
	EXPECT_EQ(Text(pElement, "name"), "");
	EXPECT_EQ(Text(pElement, "text"), "");
	EXPECT_EQ(Integer(pElement, "childrenCount"), 0);
	EXPECT_EQ(Property(pElement, "parent").m_pValue->GetType(), ARGUMENT_NIL);
	EXPECT_EQ(static_cast<CArgumentMap*>(Property(pElement, "attributes").m_pValue.GetPointer())->GetCount(), 0u);
	EXPECT_TRUE(Method(pElement, "clear").m_bSucceeded);
}

// ---- through Lua ----

// stream(text): a script Stream over the text.
bool FunctionTestStream(CNativeState* pState, int, void*)
{
	size_t length = 0;
	const char* text = pState->CheckString(0, &length);
	if (!text)
		return false;
	auto pStream = Strong<Stream>::Adopt(new CUnlimitedStream());
	pStream->Write(text, length);
	pStream->Seek(0, SEEK_SET);
	pState->ReturnStream(pStream);
	return true;
}

TEST(XMLFunctionsLuaTest, ScriptsWalkADocument)
{
	TestSupport::CLogLines log;
	std::vector<std::string> recorded;
	CScripting hub(nullptr);
	hub.RegisterFunctions();
	CXmlInterface xml(&hub);
	xml.RegisterFunctions();
	hub.m_Global.RegisterFunction("stream", "s", FunctionTestStream);
	hub.m_Global.RegisterFunction("record", "s", TestSupport::FunctionRecordInto, &recorded);
	CScriptingVM* pVM = NewLuaScripting(&hub);
	hub.AddVM(pVM->GetId(), pVM);
	// Classes are defined only after the hub, XML and test natives and the Lua VM have all been
	// registered.
	ASSERT_TRUE(hub.DefineAllClasses());
	CScriptEnvironment* pEnvironment = pVM->CreateEnvironment("test");

	// The script reads rootElement before and after load, walks properties and attributes, catches
	// the missing-attribute error with pcall and clears the root, recording one line per step.
	std::string code = R"(
		local source = stream([[<list kind="fruit"><item n="1">apple</item><item n="2">pear</item></list>]])
		local document = XmlDocument()
		record(tostring(document.rootElement))
		record(tostring(document:load(source)))
		source:close()
		local root = document.rootElement
		record(root.name .. " " .. root.childrenCount .. " " .. root.attributes.kind)
		for i, item in ipairs(root.children) do
			record(item.text .. " " .. item:getIntegerAttribute("n") .. " " .. tostring(item.parent == root))
		end
		local ok, message = pcall(root.getBoolAttribute, root, "missing")
		record(message)
		root:clear()
		record(root.childrenCount .. " " .. #root.children)
	)";
	auto pSource = Strong<Stream>::Adopt(new CMemoryStream(code.data(), code.size(), CMemoryStream::MODE_READ));
	EXPECT_TRUE(pEnvironment->DoFile(pSource, "test.lua"));
	// The environment is destroyed before the recorded lines and the log are checked.
	pEnvironment->Destroy();
	// The message caught by pcall is the native error text with nothing added.
	EXPECT_EQ(recorded, (std::vector<std::string>{"nil", "true", "list 2 fruit", "apple 1 true", "pear 2 true",
		"attribute missing doesn't exist", "0 0"}));
	EXPECT_TRUE(log.m_Lines.empty()) << log.m_Lines.front();
}

} // namespace
