// The subject questions of a certificate request by kind of subject, and the
// checks of an answer: one table for the console dialogue and the GUI's
// wizard, so that both make the same requests for a kind of subject.
#pragma once

#include "certreq/cert_request_data.h"
#include "vrtcore_export.h"

#include <string>
#include <vector>

struct SubjectField {
    const char *name; // the GUI request model's property that holds it
    std::string CertRequestData::*member;
    std::string label;
    RequestFieldType type;
    int maxLength;
    bool mandatory;
    bool exact; // exactly maxLength characters
};

// In the order they are asked; empty for a kind the requests do not know.
VRTCORE_API std::vector<SubjectField> subjectFields(int subjectType);

// How a refused e-mail, host name, URI or address is told: the console gives
// the validator's rule, a window a short line beside the field.
enum class ProblemWording { Console, Window };

// Why `value` (already trimmed) cannot be the answer, in the user's words,
// `label` naming the field; empty when it can.
VRTCORE_API std::string subjectFieldProblem(const std::string &label, const std::string &value, bool mandatory,
                                            RequestFieldType type, int maxLength, bool exact,
                                            ProblemWording wording = ProblemWording::Console);

// What a subject without them gets: the country "RU", a person's common name
// made of the names, and a legal entity's ten INN digits led by "00".
VRTCORE_API void completeSubject(CertRequestData &data);
