#pragma once
// XML files over pugixml. XMLNode and XMLAttr are light handles into an
// XMLFile's document; they stay valid while the file object lives and the
// node is not removed. An invalid handle gives empty results and ignores writes.
#include "KVRCommonExport.h"

#include <pugixml.hpp>
#include <string>

class KVRCOMMON_API XMLAttr
{
public:
    XMLAttr() = default;
    explicit XMLAttr(pugi::xml_attribute a) : m_attr(a) {}
    bool Valid() const { return bool(m_attr); }
    std::string Name() const { return m_attr.name(); }
    std::string Value() const { return m_attr.value(); }
    bool SetValue(const std::string& value) { return m_attr.set_value(value.c_str()); }
    XMLAttr Next() const { return XMLAttr(m_attr.next_attribute()); }
    pugi::xml_attribute Attr() const { return m_attr; }

private:
    pugi::xml_attribute m_attr;
};

class KVRCOMMON_API XMLNode
{
public:
    XMLNode() = default;
    explicit XMLNode(pugi::xml_node n) : m_node(n) {}
    bool Valid() const { return bool(m_node); }
    std::string Name() const { return m_node.name(); }
    // First child element with the tag ("" = any element).
    XMLNode Child(const std::string& tag = "") const;
    // First child element with the tag whose attribute attrName equals attrValue.
    XMLNode FindChild(const std::string& tag, const std::string& attrName,
                      const std::string& attrValue) const;
    // Next sibling element with the tag ("" = any element).
    XMLNode Next(const std::string& tag = "") const;
    XMLNode Parent() const { return XMLNode(m_node.parent()); }
    XMLNode AddChild(const std::string& tag);
    // The first child with the tag, added when missing.
    XMLNode GetOrAddChild(const std::string& tag);
    bool RemoveChild(const XMLNode& child);

    XMLAttr Attribute(const std::string& name) const { return XMLAttr(m_node.attribute(name.c_str())); }
    XMLAttr FirstAttribute() const { return XMLAttr(m_node.first_attribute()); }
    // The attribute's value, defaultValue when absent.
    std::string GetAttribute(const std::string& name, const std::string& defaultValue = "") const;
    bool HasAttribute(const std::string& name) const { return bool(m_node.attribute(name.c_str())); }
    // Sets (adding when missing) the attribute.
    bool SetAttribute(const std::string& name, const std::string& value);
    bool RemoveAttribute(const std::string& name) { return m_node.remove_attribute(name.c_str()); }

    std::string Text() const { return m_node.text().get(); }
    bool SetText(const std::string& text) { return m_node.text().set(text.c_str()); }
    pugi::xml_node Node() const { return m_node; }

private:
    pugi::xml_node m_node;
};

class KVRCOMMON_API XMLFile
{
public:
    XMLFile() = default;
    XMLFile(const XMLFile&) = delete;
    XMLFile& operator=(const XMLFile&) = delete;

    // An empty document (with the XML declaration); with a tag, its root element.
    void New(const std::string& rootTag = "");
    // false with LastError() naming the file and the reason; the document is then empty.
    bool Load(const std::string& path);
    bool LoadFromString(const std::string& text);
    // Writes UTF-8 without byte-order mark through a temporary file and a
    // rename, so a reader never sees half a file. "" = the path last loaded or saved.
    bool Save(const std::string& path = "");
    std::string ToString() const;
    // The document node: its children are the root element (and declarations).
    XMLNode DocumentRoot() const { return XMLNode(m_doc); }
    // The document's root element.
    XMLNode RootElement() const { return XMLNode(m_doc.document_element()); }
    std::string Path() const { return m_strPath; }
    std::string LastError() const { return m_strError; }
    pugi::xml_document& Document() { return m_doc; }

private:
    pugi::xml_document m_doc;
    std::string m_strPath;
    std::string m_strError;
};

// Named values kept as attributes of one element, for the four types the
// settings use. GetValue is true when present and well formed; otherwise the
// value is untouched.
class KVRCOMMON_API XMLGetSetNode
{
public:
    XMLGetSetNode() = default;
    explicit XMLGetSetNode(const XMLNode& node) : m_node(node) {}
    explicit XMLGetSetNode(pugi::xml_node node) : m_node(node) {}
    bool Valid() const { return m_node.Valid(); }
    XMLNode Node() const { return m_node; }

    bool GetValue(const std::string& name, bool& value) const;
    bool GetValue(const std::string& name, int& value) const;
    bool GetValue(const std::string& name, double& value) const;
    bool GetValue(const std::string& name, std::string& value) const;
    // Booleans as "1"/"0" (read also as true/false/yes/no), doubles in the
    // shortest text that reads back to the same number.
    bool SetValue(const std::string& name, bool value);
    bool SetValue(const std::string& name, int value);
    bool SetValue(const std::string& name, double value);
    bool SetValue(const std::string& name, const std::string& value);
    bool SetValue(const std::string& name, const char* value)
    {
        return SetValue(name, std::string(value ? value : ""));
    }

private:
    XMLNode m_node;
};
