/*
 * Keeps one settings file as two pugixml trees: m_doc, which callers edit, and m_base, the content
 * last read or written. Load fills both; Save and Reload read the disk again and use the
 * difference between the trees to fold another program's changes into m_doc before m_base moves
 * on. m_stamp describes the file that m_base was taken from, so a comparison of hashes tells
 * whether a merge is needed. File operations run through one wrapper that turns exceptions into a
 * false result and an error text.
 */
#include "IXMIDocument.h"

#include "XMIFileIO.h"
#include "XMILog.h"
#include "XMIMerge.h"

#include <cstring>
#include <exception>
#include <new>

namespace {

// Long enough for a settings editor's save; short enough that a stuck
// program does not freeze the station's shutdown.
constexpr int kLockTimeoutMs = 5000;

class CXMIDocument final : public IXMIDocument
{
public:
    CXMIDocument() { m_doc.append_child(XMI_ROOT_TAG); }

    pugi::xml_node GetRootNode() override { return Root(); }

    // The first match wins when a file holds two records of the same name. pugixml gives an empty
    // string for a missing attribute, so an empty name matches a record without one.
    pugi::xml_node GetRecord(const std::string& name, bool create) override
    {
        pugi::xml_node root = Root();
        for (pugi::xml_node node = root.child(XMI_RECORD_TAG); node; node = node.next_sibling(XMI_RECORD_TAG))
            if (name == node.attribute(XMI_RECORD_NAME).value())
                return node;
        if (!create)
            return {};
        pugi::xml_node node = root.append_child(XMI_RECORD_TAG);
        node.append_attribute(XMI_RECORD_NAME).set_value(name.c_str());
        return node;
    }

    const std::string& GetFileName() const override { return m_strFileName; }

    bool Load(const std::string& path) override
    {
        return Guarded([&] { return DoLoad(path); });
    }

    bool IsFileChanged() override
    {
        return Guarded([&] { return DoIsFileChanged(); });
    }

    bool Reload() override
    {
        return Guarded([&] { return DoReload(); });
    }

    bool Save() override
    {
        return Guarded([&] { return SaveFile(m_strFileName, true); });
    }

    bool SaveAs(const std::string& path) override
    {
        return Guarded([&] {
            // Taken over before the write, so after a failed SaveAs the document already belongs
            // to the new path and a later Save goes there, with a merge.
            m_strFileName = path;
            return SaveFile(path, false);
        });
    }

    bool DoLoad(const std::string& path)
    {
        // Old content and state go first, so a failing exit below does not leave the previous
        // file's settings under the new name.
        m_strFileName = path;
        m_doc.reset();
        m_base.reset();
        m_bBaseValid = false;
        m_stamp = xmi::FileStamp();
        m_strError.clear();

        std::string content;
        xmi::ReadResult read = xmi::ReadWholeFile(path, content, m_stamp, m_strError);
        if (read == xmi::ReadResult::Missing)
        {
            // A new connection has no file yet: an empty document that the
            // first save creates.
            m_doc.append_child(XMI_ROOT_TAG);
            // A valid but empty base makes whatever the caller adds count as its own change.
            // m_stamp.exists stays false, so if another program creates the file before our first
            // save, that save merges with it.
            m_base.reset(m_doc);
            m_bBaseValid = true;
            // The reason is in m_strError, but nothing is logged as an error, since a missing file
            // is an ordinary start.
            return false;
        }
        if (read == xmi::ReadResult::Failed)
            return Fail(m_strError);
        std::string reason;
        // On failure m_doc is empty and m_bBaseValid stays false, while m_stamp describes the
        // damaged file. SaveFile therefore does not take the equal hash for unchanged; it parses
        // the file again and refuses while that fails.
        if (!xmi::ParseSettings(content, m_doc, reason))
            return Fail("Settings document " + path + " is not XML: " + reason +
                        ". Its settings are not used and the file is left as it is.");
        m_base.reset(m_doc);
        m_bBaseValid = true;
        return true;
    }

    // Goes from cheap to costly: one stat first, and a full read with a hash if the stat differs.
    bool DoIsFileChanged()
    {
        if (m_strFileName.empty())
            return false;
        xmi::FileStamp now;
        if (!xmi::StatFile(m_strFileName, now))
            return false;
        if (!m_stamp.exists)
            return true;
        if (now.SameStat(m_stamp))
            return false;
        std::string content, error;
        // The stat differed and the content cannot be compared, so the cautious answer is changed.
        // The reason stays in a local text and GetLastError is not disturbed.
        if (xmi::ReadWholeFile(m_strFileName, content, now, error) != xmi::ReadResult::Ok)
            return true;
        // The read filled now again, so the stamp kept below belongs to the very bytes compared
        // here.
        if (now.hash != m_stamp.hash)
            return true;
        // Touched or copied over with the same bytes: remember the new times
        // so that the next question needs no read.
        m_stamp = now;
        return false;
    }

    bool DoReload()
    {
        m_strError.clear();
        if (m_strFileName.empty())
            return Fail("Settings document has no file to reload.");
        // Reading and parsing go into locals: a failure at either step leaves m_doc, m_base and
        // m_stamp as they were, and unsaved edits survive.
        std::string content;
        xmi::FileStamp stamp;
        xmi::ReadResult read = xmi::ReadWholeFile(m_strFileName, content, stamp, m_strError);
        if (read != xmi::ReadResult::Ok)
            return Fail(m_strError);
        pugi::xml_document theirs;
        std::string reason;
        if (!xmi::ParseSettings(content, theirs, reason))
            return Fail("Settings document " + m_strFileName + " is not XML: " + reason + ". It was not reloaded.");
        // Must run before m_base is replaced, because our changes are found against the old base.
        // Say we edited record P and another program changed Q: m_doc ends with our P and their Q,
        // the base with both of theirs, so P still counts as unsaved.
        Merge(theirs);
        m_base.reset(theirs);
        m_bBaseValid = true;
        m_stamp = stamp;
        return true;
    }

    // Being const, it reads the root directly instead of through Root, which may append one.
    // Without a root the loop finds nothing and the result is 1.
    int GetProperty(const std::string& name, XMIProperty& property) const override
    {
        pugi::xml_node root = m_doc.document_element();
        for (pugi::xml_node node = root.child(XMI_PROPERTY_TAG); node; node = node.next_sibling(XMI_PROPERTY_TAG))
        {
            if (name != node.attribute(XMI_RECORD_NAME).value())
                continue;
            pugi::xml_attribute value = node.attribute(XMI_PROPERTY_VALUE);
            // The attribute itself is tested because value() gives an empty string for a missing
            // one, which would turn no value into an empty value.
            property.Set(name, value ? value.value() : nullptr);
            return 0;
        }
        return 1;
    }

    void SetProperty(const std::string& name, const std::string& value) override
    {
        pugi::xml_node root = Root();
        // Takes the first match in document order, as GetProperty does; later duplicates stay as
        // they are.
        pugi::xml_node node = root.find_child_by_attribute(XMI_PROPERTY_TAG, XMI_RECORD_NAME, name.c_str());
        if (!node)
        {
            node = root.append_child(XMI_PROPERTY_TAG);
            node.append_attribute(XMI_RECORD_NAME).set_value(name.c_str());
        }
        pugi::xml_attribute attr = node.attribute(XMI_PROPERTY_VALUE);
        if (!attr)
            attr = node.append_attribute(XMI_PROPERTY_VALUE);
        attr.set_value(value.c_str());
    }

    const std::string& GetLastError() const override { return m_strError; }

private:
    // No exception leaves the library: a failure is a false result and a message.
    template <typename F> bool Guarded(F&& work)
    {
        // There is no rollback: members assigned before an exception keep their new values.
        try
        {
            return work();
        }
        catch (const std::exception& e)
        {
            return Fail("Settings document " + m_strFileName + ": " + e.what() + ".");
        }
    }

    // A failed load leaves m_doc without a root, so one is appended on demand and callers do not
    // get a null node.
    pugi::xml_node Root()
    {
        pugi::xml_node root = m_doc.document_element();
        return root ? root : m_doc.append_child(XMI_ROOT_TAG);
    }

    // Returns false so that a caller can end with it. The message may be m_strError itself;
    // assigning a string to itself changes nothing.
    bool Fail(const std::string& message)
    {
        m_strError = message;
        XMILogError(message);
        return false;
    }

    void Merge(const pugi::xml_document& theirs)
    {
        // The base is invalid after a load that could not parse the file. If the file has been
        // repaired since, the merge runs with an empty node as common ancestor.
        pugi::xml_node base = m_bBaseValid ? m_base.document_element() : pugi::xml_node();
        std::vector<std::string> conflicts;
        xmi::MergeInto(Root(), base, theirs.document_element(), &conflicts);
        for (const std::string& record : conflicts)
            XMILogDetail("Settings document " + m_strFileName + ": " + record +
                         " was changed here and by another program; this program's version is kept.");
    }

    bool SaveFile(const std::string& path, bool merge)
    {
        m_strError.clear();
        if (path.empty())
            return Fail("Settings document has no file name; it was not saved.");
        const std::string& target = path;
        xmi::FileLock lock;
        // Taken before the read and not just before the write; otherwise another program could
        // save in between and lose its changes to ours.
        if (!lock.Acquire(target, kLockTimeoutMs, m_strError))
            return Fail(m_strError);

        std::string content;
        xmi::FileStamp stamp;
        // Without a merge this stays Missing, so the shortcut for equal content below is not taken
        // and the file is written.
        xmi::ReadResult read = xmi::ReadResult::Missing;
        if (merge)
        {
            read = xmi::ReadWholeFile(target, content, stamp, m_strError);
            if (read == xmi::ReadResult::Failed)
                return Fail(m_strError + " It was not saved.");
            // Hash and size are compared, not times, since the content has been read anyway. An
            // invalid base forces the parse below even when the hash is equal.
            bool unchanged = read == xmi::ReadResult::Missing ||
                             (m_bBaseValid && m_stamp.exists && stamp.hash == m_stamp.hash && stamp.size == m_stamp.size);
            if (!unchanged)
            {
                pugi::xml_document theirs;
                std::string reason;
                if (!xmi::ParseSettings(content, theirs, reason))
                    return Fail("Settings document " + path + " was not saved: the file is not XML (" + reason +
                                ") and is kept as it is.");
                Merge(theirs);
                // Their content is in ours now; should the write fail, what
                // differs from the file is still only our own change.
                m_base.reset(theirs);
                m_bBaseValid = true;
                m_stamp = stamp;
            }
        }
        // For a missing file the read left its reason here, which is no error for a first save.
        m_strError.clear();

        std::string text = xmi::SerializeSettings(m_doc);
        // The reader has the same limit of 67108864 bytes, so a longer text could be written but
        // not loaded again.
        if (text.size() > std::size_t(XMI_MAX_FILE_BYTES))
            return Fail("Settings document " + path + " was not saved: " + std::to_string(text.size()) +
                        " bytes are more than a settings file may hold.");
        // Rewriting the same bytes would only make every other reader think
        // the file changed.
        if (read == xmi::ReadResult::Ok && content == text)
        {
            // Nothing is written, yet m_doc now equals the file, so no edit may remain pending
            // against the base.
            m_base.reset(m_doc);
            m_bBaseValid = true;
            m_stamp = stamp;
            return true;
        }
        if (!xmi::ReplaceFileAtomically(target, text, m_strError))
            return Fail(m_strError);
        m_base.reset(m_doc);
        m_bBaseValid = true;
        xmi::StatFile(target, m_stamp);
        // stat gives no hash, so hash and size come from the text and describe the same bytes as
        // m_base.
        m_stamp.hash = xmi::ContentHash(text);
        m_stamp.size = (long long)text.size();
        return true;
    }

    pugi::xml_document m_doc;
    // The file's content as we last read or wrote it: the common ancestor of
    // the merge. Invalid while the file on disk did not parse.
    pugi::xml_document m_base;
    // Turns true once m_base mirrors content read or written, or the empty document of a missing
    // file.
    bool m_bBaseValid = false;
    xmi::FileStamp m_stamp;
    std::string m_strFileName;
    std::string m_strError;
};

} // namespace

extern "C" IXMIDocument* CreateXMI()
{
    // The constructor allocates, and a failure becomes null, so callers have to test the result.
    try
    {
        return new CXMIDocument();
    }
    catch (const std::exception& e)
    {
        XMILogError(std::string("Settings document cannot be created: ") + e.what());
        return nullptr;
    }
}

// Deleting null does nothing, and the interface's virtual destructor reaches the implementation.
extern "C" void DestroyXMI(IXMIDocument* document) { delete document; }
