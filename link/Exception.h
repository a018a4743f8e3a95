#pragma once

#include <stdexcept>
#include <string>

// Every failure of the program is raised as one of these. The message is Windows-1252 bytes,
// shown unchanged to the operator; the class name appears in the fatal start-up report.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}

    std::string Message() const { return what(); }
    virtual const char* ClassName() const { return "Exception"; }
};

// Declares an exception class whose ClassName() is its own name.
#define DECLARE_EXCEPTION(Name, Base)                                                              \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        const char* ClassName() const override { return #Name; }                                   \
    }
