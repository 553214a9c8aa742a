/*
 * Turns a WebDAV multistatus body into a Multistatus with libxml2. ParseMultistatus rejects input
 * that is not XML, declares a DTD or lacks a DAV:multistatus root, then walks the root's children.
 * It hands each DAV:response to ReadResponse, and ReadPropstat pairs each property with its
 * propstat's status. Elements are matched by namespace URI and local name, never by prefix. The
 * parsed tree is freed on every exit, throws included, and the results keep their own string
 * copies.
 */
#include "sync/Multistatus.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <climits>
#include <memory>

namespace kestovar::sync {

namespace {

// Lets unique_ptr free the libxml document when ParseMultistatus returns or throws.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

std::string_view NamespaceOf(const xmlNode* node)
{
    // An element without a namespace yields "", so it never matches "DAV:".
    return node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : "";
}

std::string_view NameOf(const xmlNode* node)
{
    return reinterpret_cast<const char*>(node->name);
}

bool Is(const xmlNode* node, std::string_view ns, std::string_view name)
{
    return node->type == XML_ELEMENT_NODE && NamespaceOf(node) == ns && NameOf(node) == name;
}

// The text of every text and CDATA node inside node, in document order.
void AppendText(const xmlNode* node, std::string& out)
{
    // Nested element text is concatenated without separators, e.g. <a>x<b>y</b>z</a> gives "xyz";
    // comments and other node kinds are skipped.
    for (const xmlNode* c = node->children; c; c = c->next) {
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            out += reinterpret_cast<const char*>(c->content);
        else if (c->type == XML_ELEMENT_NODE)
            AppendText(c, out);
    }
}

std::string Text(const xmlNode* node)
{
    std::string out;
    AppendText(node, out);
    return out;
}

// A text without the white space that pretty-printed XML puts around it.
std::string Trimmed(std::string text)
{
    // The unsigned char parameter keeps isspace defined for UTF-8 bytes above 127.
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && space(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && space(text[start]))
        ++start;
    return text.substr(start);
}

DavProperty ReadProperty(const xmlNode* node)
{
    DavProperty p;
    p.ns = NamespaceOf(node);
    p.name = NameOf(node);
    p.text = Text(node);
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        // Every direct child element is recorded, hrefs included; only direct DAV:href children
        // land in hrefs, deeper ones do not.
        p.children.emplace_back(NamespaceOf(c), NameOf(c));
        if (Is(c, kDavNamespace, "href"))
            p.hrefs.push_back(Trimmed(Text(c)));
    }
    return p;
}

void ReadPropstat(const xmlNode* propstat, DavResponse& response)
{
    // Status is read in a first pass so it applies whether it comes before or after prop; with
    // several, the last wins, and none leaves 0, which find treats as not found.
    int status = 0;
    for (const xmlNode* c = propstat->children; c; c = c->next)
        if (Is(c, kDavNamespace, "status"))
            status = StatusCode(Text(c));
    for (const xmlNode* c = propstat->children; c; c = c->next) {
        if (!Is(c, kDavNamespace, "prop"))
            continue;
        for (const xmlNode* p = c->children; p; p = p->next)
            if (p->type == XML_ELEMENT_NODE)
                response.properties.push_back({status, ReadProperty(p)});
    }
}

DavResponse ReadResponse(const xmlNode* node)
{
    DavResponse r;
    bool hasHref = false;
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (Is(c, kDavNamespace, "href")) {
            r.href = Trimmed(Text(c));
            hasHref = true;
        } else if (Is(c, kDavNamespace, "status")) {
            r.status = StatusCode(Text(c));
        } else if (Is(c, kDavNamespace, "propstat")) {
            ReadPropstat(c, r);
        }
    }
    // An href of only white space trims to "" and is rejected like a missing one.
    if (!hasHref || r.href.empty())
        throw DavError("Ответ сервера не разобран: в нём есть запись без адреса (href).");
    return r;
}

}  // namespace

bool DavProperty::hasChild(std::string_view childNs, std::string_view childName) const
{
    for (const auto& [cns, cname] : children)
        if (cns == childNs && cname == childName)
            return true;
    return false;
}

const DavProperty* DavResponse::find(std::string_view ns, std::string_view name) const
{
    for (const Found& f : properties)
        if (f.status >= 200 && f.status < 300 && f.property.ns == ns && f.property.name == name)
            return &f.property;
    return nullptr;
}

int StatusCode(std::string_view line)
{
    // "HTTP/1.1 200 OK": the three digits after the first space.
    const std::size_t space = line.find(' ');
    // Three characters must follow the first space: "HTTP/1.1 404 Not Found" has its space at 8,
    // digits 9..11 give 404; "HTTP/1.1 20" gives 0.
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    int code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i])))
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

Multistatus ParseMultistatus(std::string_view xml)
{
    // xmlReadMemory takes an int length, so a bigger input could not be passed.
    if (xml.size() > static_cast<std::size_t>(INT_MAX))
        throw DavError("Ответ сервера не разобран: он слишком велик.");
    // No network, no entity substitution, no messages on stderr.
    Doc doc(xmlReadMemory(xml.data(),
                          static_cast<int>(xml.size()),
                          "multistatus.xml",
                          nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc)
        throw DavError("Ответ сервера не разобран: это не XML.");
    // Any DOCTYPE, internal or external, is refused after parsing, even with no entities in it.
    if (doc->intSubset || doc->extSubset)
        throw DavError("Ответ сервера не разобран: в нём объявлен тип документа (DTD).");
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || !Is(root, kDavNamespace, "multistatus"))
        throw DavError("Ответ сервера не разобран: это не ответ WebDAV (multistatus).");
    Multistatus m;
    // Only direct children of the root are read; unknown elements are ignored, and a repeated
    // sync-token keeps the last.
    for (const xmlNode* c = root->children; c; c = c->next) {
        if (Is(c, kDavNamespace, "response"))
            m.responses.push_back(ReadResponse(c));
        else if (Is(c, kDavNamespace, "sync-token"))
            m.syncToken = Trimmed(Text(c));
    }
    return m;
}

}  // namespace kestovar::sync
