// Test tool: runs one query read-only on a database file and prints the first column of every
// row, one per line, with newlines inside values escaped as \n.
//   larkspan_sql_query <database> <query>

#include <sqlite3.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: larkspan_sql_query <database> <query>\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, argv[2], -1, &statement, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        std::string value = text ? reinterpret_cast<const char*>(text) : "";
        std::string out;
        for (char c : value) out += c == '\n' ? std::string("\\n") : std::string(1, c);
        std::printf("%s\n", out.c_str());
    }
    int status = rc == SQLITE_DONE ? 0 : 1;
    if (status) std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return status;
}
