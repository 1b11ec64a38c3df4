// Field positions of TD 1, edition 2023.
import type { FormMap } from '../form_map';

const map: FormMap = {
  "format": 1,
  "pages": [
    {
      "w": 612,
      "h": 1008
    }
  ],
  "items": [
    {
      "id": "year",
      "key": "tax.year",
      "page": 1,
      "kind": "text",
      "x": 520,
      "y": 90,
      "w": 60,
      "align": "right"
    },
    {
      "id": "surname",
      "key": "person.surname",
      "page": 1,
      "kind": "text",
      "x": 50,
      "y": 160,
      "w": 250,
      "transform": {
        "upper": true
      }
    },
    {
      "id": "first_names",
      "key": "person.first_names",
      "page": 1,
      "kind": "text",
      "x": 320,
      "y": 160,
      "w": 240,
      "transform": {
        "upper": true
      }
    },
    {
      "id": "bir_number",
      "key": "person.bir_number",
      "page": 1,
      "kind": "comb",
      "x": 50,
      "y": 200,
      "cells": 9,
      "pitch": 18,
      "transform": {
        "digits": true
      }
    },
    {
      "id": "date_of_birth",
      "key": "person.date_of_birth",
      "page": 1,
      "kind": "comb",
      "x": 320,
      "y": 200,
      "cells": 8,
      "boxes": [
        328,
        344,
        368,
        384,
        408,
        424,
        440,
        456
      ],
      "transform": {
        "date": "DDMMYYYY"
      }
    },
    {
      "id": "street",
      "key": "person.home_address.street",
      "page": 1,
      "kind": "text",
      "x": 50,
      "y": 240,
      "w": 510
    },
    {
      "id": "town",
      "key": "person.home_address.town",
      "page": 1,
      "kind": "text",
      "x": 50,
      "y": 270,
      "w": 300
    },
    {
      "id": "employer",
      "key": "company.name",
      "page": 1,
      "kind": "text",
      "x": 50,
      "y": 320,
      "w": 300,
      "transform": {
        "upper": true
      }
    },
    {
      "id": "employer_bir",
      "key": "company.bir_number",
      "page": 1,
      "kind": "comb",
      "x": 380,
      "y": 320,
      "cells": 9,
      "pitch": 18,
      "skip": [],
      "transform": {
        "digits": true
      }
    },
    {
      "id": "salary",
      "key": "employment.salary_annual",
      "page": 1,
      "kind": "text",
      "x": 560,
      "y": 380,
      "w": 120,
      "align": "right",
      "transform": {
        "money": true
      }
    },
    {
      "id": "personal_allowance",
      "key": "tax.personal_allowance",
      "page": 1,
      "kind": "text",
      "x": 560,
      "y": 420,
      "w": 120,
      "align": "right",
      "transform": {
        "money": true
      }
    },
    {
      "id": "pension",
      "key": "tax.pension_contributions",
      "page": 1,
      "kind": "text",
      "x": 560,
      "y": 450,
      "w": 120,
      "align": "right",
      "transform": {
        "money": true
      }
    },
    {
      "id": "mortgage_interest",
      "key": "tax.mortgage_interest",
      "page": 1,
      "kind": "text",
      "x": 560,
      "y": 480,
      "w": 120,
      "align": "right",
      "transform": {
        "money": true
      }
    },
    {
      "id": "tertiary_education",
      "key": "tax.tertiary_education",
      "page": 1,
      "kind": "text",
      "x": 560,
      "y": 510,
      "w": 120,
      "align": "right",
      "transform": {
        "money": true
      }
    },
    {
      "id": "first_employment_yes",
      "key": "employment.first_employment",
      "page": 1,
      "kind": "check",
      "x": 420,
      "y": 560,
      "when": true
    },
    {
      "id": "first_employment_no",
      "key": "employment.first_employment",
      "page": 1,
      "kind": "check",
      "x": 480,
      "y": 560,
      "when": false
    },
    {
      "id": "dependants",
      "key": "tax.dependants",
      "page": 1,
      "kind": "repeat",
      "x": 50,
      "y": 620,
      "rows": 4,
      "rowHeight": 24,
      "items": [
        {
          "id": "name",
          "key": "name",
          "page": 1,
          "kind": "text",
          "x": 50,
          "y": 0,
          "w": 260
        },
        {
          "id": "birth_year",
          "key": "born",
          "page": 1,
          "kind": "comb",
          "x": 330,
          "y": 0,
          "cells": 4,
          "pitch": 16,
          "transform": {
            "date": "YYYY"
          }
        },
        {
          "id": "relationship",
          "key": "relationship",
          "page": 1,
          "kind": "text",
          "x": 420,
          "y": 0,
          "w": 140
        }
      ]
    },
    {
      "id": "signed",
      "key": "tax.signed_on",
      "page": 1,
      "kind": "text",
      "x": 400,
      "y": 940,
      "w": 160,
      "transform": {
        "date": "DD/MM/YY"
      }
    }
  ]
};

export default map;
