// Every field of a rule as one line of text, so that rule tests and the rule fuzz targets can
// compare two rules completely and show what differs.
#pragma once

#include <string>

#include "model/TrRules.h"

namespace qxtest {

inline std::string describeValue(const Tr::TVarOrNumber& value)
{
    return (value.isVar() ? "v" : "n") + std::to_string(value.getNumberOrVarIndex());
}

inline std::string describeRule(const Tr::TTransStepMathEntry& rule)
{
    std::string out = "op=" + std::to_string(rule.GetOp());
    out += " T=" + describeValue(rule.GetOperand(0));
    out += " A=" + describeValue(rule.GetOperand(1));
    out += " B=" + describeValue(rule.GetOperand(2));
    out += " comp=" + std::to_string(rule.GetComp());
    out += " L=" + describeValue(rule.GetComparand(0));
    out += " R=" + describeValue(rule.GetComparand(1));
    out += " X=" + describeValue(rule.GetComparand(2));
    out += " text=[" + std::string(rule.GetText().c_str()) + "]";
    out += " error=[" + std::string(rule.GetErrorText().c_str()) + "]";
    return out;
}

}  // namespace qxtest
