// Field positions of NI 4, edition 01/2009.
import type { FormMap } from '../form_map';

const map: FormMap = {
  "format": 1,
  "pages": [
    {
      "w": 595,
      "h": 842
    }
  ],
  "items": [
    {
      "id": "surname",
      "key": "person.surname",
      "page": 1,
      "kind": "text",
      "x": 60,
      "y": 150,
      "w": 220,
      "transform": {
        "upper": true
      }
    },
    {
      "id": "first_names",
      "key": "person.first_names",
      "page": 1,
      "kind": "text",
      "x": 300,
      "y": 150,
      "w": 235,
      "transform": {
        "upper": true
      }
    },
    {
      "id": "maiden_name",
      "key": "person.maiden_name",
      "page": 1,
      "kind": "text",
      "x": 60,
      "y": 185,
      "w": 220,
      "transform": {
        "upper": true
      },
      "if": {
        "key": "person.sex",
        "equals": "F"
      }
    },
    {
      "id": "date_of_birth",
      "key": "person.date_of_birth",
      "page": 1,
      "kind": "comb",
      "x": 300,
      "y": 185,
      "cells": 8,
      "pitch": 16,
      "transform": {
        "date": "DDMMYYYY"
      }
    },
    {
      "id": "sex_male",
      "key": "person.sex",
      "page": 1,
      "kind": "check",
      "x": 440,
      "y": 220,
      "when": "M"
    },
    {
      "id": "sex_female",
      "key": "person.sex",
      "page": 1,
      "kind": "check",
      "x": 500,
      "y": 220,
      "when": "F"
    },
    {
      "id": "place_of_birth",
      "key": "person.place_of_birth",
      "page": 1,
      "kind": "text",
      "x": 60,
      "y": 220,
      "w": 220
    },
    {
      "id": "street",
      "key": "person.home_address.street",
      "page": 1,
      "kind": "text",
      "x": 60,
      "y": 270,
      "w": 475
    },
    {
      "id": "town",
      "key": "person.home_address.town",
      "page": 1,
      "kind": "text",
      "x": 60,
      "y": 300,
      "w": 300
    },
    {
      "id": "phone",
      "key": "person.phone",
      "page": 1,
      "kind": "text",
      "x": 380,
      "y": 300,
      "w": 155
    },
    {
      "id": "national_id",
      "key": "person.national_id",
      "page": 1,
      "kind": "comb",
      "x": 60,
      "y": 345,
      "cells": 9,
      "pitch": 18,
      "transform": {
        "digits": true
      }
    },
    {
      "id": "status_single",
      "key": "person.marital_status",
      "page": 1,
      "kind": "check",
      "x": 320,
      "y": 345,
      "when": "single"
    },
    {
      "id": "status_married",
      "key": "person.marital_status",
      "page": 1,
      "kind": "check",
      "x": 380,
      "y": 345,
      "when": "married"
    },
    {
      "id": "status_other",
      "key": "person.marital_status",
      "page": 1,
      "kind": "check",
      "x": 440,
      "y": 345,
      "when": "other"
    },
    {
      "id": "employer_name",
      "key": "company.name",
      "page": 1,
      "kind": "text",
      "x": 60,
      "y": 420,
      "w": 300,
      "transform": {
        "upper": true
      }
    },
    {
      "id": "employer_number",
      "key": "company.nis_employer_number",
      "page": 1,
      "kind": "comb",
      "x": 380,
      "y": 420,
      "cells": 9,
      "pitch": 16,
      "transform": {
        "digits": true
      }
    },
    {
      "id": "employer_address",
      "key": "company.address.street",
      "page": 1,
      "kind": "text",
      "x": 60,
      "y": 455,
      "w": 475
    },
    {
      "id": "date_employed",
      "key": "employment.start_date",
      "page": 1,
      "kind": "comb",
      "x": 60,
      "y": 500,
      "cells": 8,
      "pitch": 16,
      "transform": {
        "date": "DDMMYYYY"
      }
    },
    {
      "id": "occupation",
      "key": "employment.job_title",
      "page": 1,
      "kind": "text",
      "x": 220,
      "y": 500,
      "w": 200
    },
    {
      "id": "signature_date",
      "key": "employment.start_date",
      "page": 1,
      "kind": "text",
      "x": 380,
      "y": 760,
      "w": 155,
      "transform": {
        "date": "DD/MM/YYYY"
      }
    }
  ]
};

export default map;
