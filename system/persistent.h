// Persistent: the interface of model objects that save themselves into an XML tree and load
// themselves back from one (the screens model). Loading reports its problems to the caller's
// ErrorMessageCallback (which may be null) and carries on.
#pragma once

namespace Vesk {

class VXmlElement;
class ErrorMessageCallback;

class Persistent {
public:
    virtual ~Persistent() = default;
    // Reads the object from its own element; 1 on success, 0 when it could not be read.
    virtual int xmlLoad(const VXmlElement* element, ErrorMessageCallback* callback) = 0;
    // Adds the object's element as a child of parent.
    virtual void xmlSave(VXmlElement* parent) const = 0;
};

}  // namespace Vesk
