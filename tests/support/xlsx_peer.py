"""A spreadsheet library as the peer of the vocabulary workbook tests (run by Debian's /usr/bin/python3).

read PATH            prints the first sheet's cells as JSON rows of strings (None for an empty cell)
fixture PATH|-       writes a workbook as a user's spreadsheet program would: shared strings, the header on
                     row 3, extra columns, a number and a second sheet; "-" streams it to standard output,
                     which a pipe cannot seek, so every entry carries a data descriptor
resave IN OUT        loads a workbook and saves it again
"""
import io
import json
import sys

import openpyxl


def read(path):
    sheet = openpyxl.load_workbook(path).worksheets[0]
    rows = [[None if cell is None else str(cell) for cell in row] for row in sheet.iter_rows(values_only=True)]
    json.dump({"title": sheet.title, "rows": rows}, sys.stdout, ensure_ascii=False)


def fixture(target):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "詞彙"
    # Rows 1 and 2 stay blank: the header is on row 3.
    sheet.append([])
    sheet.append([])
    sheet.append(["備註", "正確詞彙", "常見錯詞來源", "其他"])
    sheet.append(["一", "ChatGPT", "Chat GPT，恰特GPT", "x"])
    sheet.append([None, "Quillora", "Quilora、Kilora", None])
    sheet.append([None, "2024", 2023, None])
    other = book.create_sheet("第二頁")
    other.append(["常見錯詞來源", "正確詞彙"])
    other.append(["不該讀", "第二頁"])
    if target == "-":
        # zipfile writes data descriptors when its file cannot seek.
        class Unseekable(io.RawIOBase):
            def writable(self):
                return True

            def write(self, data):
                return sys.stdout.buffer.write(data)

        book.save(io.BufferedWriter(Unseekable()))
        sys.stdout.buffer.flush()
    else:
        book.save(target)


def main():
    command = sys.argv[1]
    if command == "read":
        read(sys.argv[2])
    elif command == "fixture":
        fixture(sys.argv[2])
    elif command == "resave":
        openpyxl.load_workbook(sys.argv[2]).save(sys.argv[3])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
