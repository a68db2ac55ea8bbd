#pragma once
// The rules of an XML tree editor, without a window: which elements the tree
// shows, how an element is labelled, and the edits of its values. Shared by
// the machine-settings editor and the material-library editor.
#include <pugixml.hpp>

#include <string>
#include <utility>
#include <vector>

class CXmlTreeModel
{
public:
    explicit CXmlTreeModel(pugi::xml_node root = {}) : m_Root(root) {}
    void SetRoot(pugi::xml_node root)
    {
        m_Root = root;
        m_bModified = false;
    }
    pugi::xml_node Root() const { return m_Root; }

    // Element children only (text and comments stay as they are, unseen).
    static std::vector<pugi::xml_node> Children(pugi::xml_node node);
    // "Tag" or, for elements told apart by a name, "Tag  Name".
    static std::string Label(pugi::xml_node node);
    static std::vector<std::pair<std::string, std::string>> Attributes(pugi::xml_node node);
    // The element's own text ("" when it has child elements or none).
    static std::string Text(pugi::xml_node node);
    static bool HasOwnText(pugi::xml_node node);

    // Sets an existing attribute's value; a value equal to the old one
    // changes nothing. false when there is no such attribute.
    bool SetValue(pugi::xml_node node, const std::string& name, const std::string& value);
    // Adds an attribute; false when the name is not an XML name or is taken.
    bool AddValue(pugi::xml_node node, const std::string& name, const std::string& value);
    bool RemoveValue(pugi::xml_node node, const std::string& name);
    // The element's text, for elements without child elements.
    bool SetText(pugi::xml_node node, const std::string& text);

    bool IsModified() const { return m_bModified; }
    void ClearModified() { m_bModified = false; }

    static bool IsXmlName(const std::string& name);

private:
    pugi::xml_node m_Root;
    bool m_bModified = false;
};
